// The completeness check of a merge. It walks the sorted rows once and never
// allocates by the total a row claims, so a wrong or hostile total costs
// nothing.

#include "row_order.h"

#include <algorithm>
#include <cstddef>

namespace {

// One message naming every total the rows give and a row that gives it.
bool same_total(const std::vector<shard_row>& rows, std::vector<std::string>& errors) {
  std::vector<const shard_row*> examples;  // the first row of each distinct total
  for (const shard_row& row : rows) {
    const bool known = std::any_of(examples.begin(), examples.end(),
                                   [&](const shard_row* e) { return e->total == row.total; });
    if (!known) examples.push_back(&row);
  }
  if (examples.size() == 1) return true;
  std::string message = "the shards disagree on the number of images:";
  for (std::size_t i = 0; i < examples.size(); ++i) {
    message += (i == 0 ? " " : ", ") + std::to_string(examples[i]->total) + " (" +
               examples[i]->origin + ")";
  }
  errors.push_back(message + "; they are not from one data set");
  return false;
}

void report_missing(long long first, long long last, long long total,
                    std::vector<std::string>& errors) {
  const std::string of = " of 0.." + std::to_string(total - 1);
  if (first == last) {
    errors.push_back("position " + std::to_string(first) + of + " is missing");
  } else {
    errors.push_back("positions " + std::to_string(first) + " to " + std::to_string(last) + of +
                     " are missing");
  }
}

// rows[begin, end) share one position.
void report_doubled(const std::vector<shard_row>& rows, std::size_t begin, std::size_t end,
                    std::vector<std::string>& errors) {
  std::string message = "position " + std::to_string(rows[begin].index) + " appears " +
                        std::to_string(end - begin) + " times:";
  for (std::size_t i = begin; i < end; ++i) {
    message += (i == begin ? " " : ", ") + rows[i].origin;
  }
  errors.push_back(message);
}

}  // namespace

bool order_rows(std::vector<shard_row>& rows, std::vector<std::string>& errors) {
  if (!same_total(rows, errors)) return false;
  const long long total = rows.front().total;
  // Stable, so the copies of a doubled position are named in reading order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const shard_row& a, const shard_row& b) { return a.index < b.index; });

  const std::size_t errors_before = errors.size();
  long long expected = 0;  // the next position the list needs
  std::size_t i = 0;
  while (i < rows.size() && rows[i].index < total) {
    std::size_t same_end = i + 1;
    while (same_end < rows.size() && rows[same_end].index == rows[i].index) ++same_end;
    if (rows[i].index > expected) report_missing(expected, rows[i].index - 1, total, errors);
    if (same_end - i > 1) report_doubled(rows, i, same_end, errors);
    expected = rows[i].index + 1;
    i = same_end;
  }
  if (expected < total) report_missing(expected, total - 1, total, errors);
  for (; i < rows.size(); ++i) {
    errors.push_back(rows[i].origin + ": position " + std::to_string(rows[i].index) +
                     " is beyond the list of " + std::to_string(total));
  }
  return errors.size() == errors_before;
}

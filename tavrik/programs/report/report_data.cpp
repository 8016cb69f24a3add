// Turns result rows into the page's embedded data: plot order, columns of
// figures, links to the marked pictures.

#include "report_data.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "page_links.h"
#include "report_summary.h"
#include "results/row_file_names.h"
#include "text/text_predicates.h"

using nlohmann::ordered_json;

namespace {

const char* const text_keys[] = {"status", "message"};
// Figures copied as numbers, in the rows' own order.
const char* const number_keys[] = {
    "frame", "spots", "spot_quality", "resolution_1", "resolution_2", "ice_rings",
    "ice_ring_max_strength", "ice_ring_summary", "max_overload_patch", "local_maxima",
    "underload", "overload", "seconds"};

// An "index" usable as a plot position: a non-negative integer far below
// the range where adding one could overflow.
bool plot_index(const ordered_json& row, long long& index) {
  if (!row.is_object()) return false;
  const auto found = row.find("index");
  if (found == row.end() || !found->is_number_integer()) return false;
  index = found->get<long long>();
  return index >= 0 && index < (1LL << 52);
}

// Row positions in plot order and the x number of each. Rows of one run (or
// of shards of one run) carry distinct indexes and are plotted at index + 1;
// otherwise (separate runs put together) the rows keep their given order.
std::vector<std::size_t> plot_order(const std::vector<ordered_json>& rows,
                                    std::vector<long long>& numbers) {
  std::vector<long long> indexes(rows.size());
  std::set<long long> seen;
  bool distinct = true;
  for (std::size_t i = 0; i < rows.size() && distinct; ++i) {
    distinct = plot_index(rows[i], indexes[i]) && seen.insert(indexes[i]).second;
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  numbers.assign(rows.size(), 0);
  if (distinct) {
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return indexes[a] < indexes[b]; });
    for (std::size_t i = 0; i < order.size(); ++i) numbers[i] = indexes[order[i]] + 1;
  } else {
    for (std::size_t i = 0; i < order.size(); ++i) numbers[i] = static_cast<long long>(i) + 1;
  }
  return order;
}

ordered_json typed_value(const ordered_json& row, const char* key, bool text) {
  if (!row.is_object()) return nullptr;
  const auto found = row.find(key);
  if (found == row.end()) return nullptr;
  if (text ? found->is_string() : found->is_number()) return *found;
  return nullptr;
}

// The row's file name as bytes, or null.
ordered_json file_name(const ordered_json& row) {
  if (!row.is_object()) return nullptr;
  const auto found = row.find("file");
  std::string name;
  if (found == row.end() || !row_file_name_bytes(*found, name)) return nullptr;
  return name;
}

// The first of the row's outputs whose path ends in `suffix`, or null.
ordered_json output_link(const ordered_json& row, const std::filesystem::path& folder,
                         const std::string& suffix) {
  if (!row.is_object()) return nullptr;
  const auto outputs = row.find("outputs");
  if (outputs == row.end() || !outputs->is_array()) return nullptr;
  for (const auto& output : *outputs) {
    std::string path;
    if (!row_file_name_bytes(output, path)) continue;
    if (path.size() > suffix.size() && ends_with(path, suffix)) {
      return relative_href(path, folder);
    }
  }
  return nullptr;
}

// The marked picture: the first path ending ".spot.jpg".
ordered_json marked_picture(const ordered_json& row, const std::filesystem::path& folder) {
  return output_link(row, folder, ".spot.jpg");
}

// The table's small picture: the preview, which shows the whole frame, or
// else the marked picture.
ordered_json thumbnail_picture(const ordered_json& row, const std::filesystem::path& folder) {
  ordered_json preview = output_link(row, folder, ".preview.jpg");
  return preview.is_null() ? marked_picture(row, folder) : preview;
}

// Frames of one stack are numbered by frame; anything else by image.
const char* axis_name(const std::vector<ordered_json>& rows) {
  if (rows.empty()) return "image";
  const ordered_json first_file = file_name(rows.front());
  for (const auto& row : rows) {
    if (!typed_value(row, "frame", false).is_number_integer()) return "image";
    if (file_name(row) != first_file) return "image";
  }
  return "frame";
}

}  // namespace

ordered_json report_data(const std::vector<ordered_json>& rows, const std::filesystem::path& folder) {
  std::vector<long long> numbers;
  const std::vector<std::size_t> order = plot_order(rows, numbers);

  ordered_json columns = ordered_json::object();
  columns["number"] = numbers;
  columns["file"] = ordered_json::array();
  for (const char* key : text_keys) columns[key] = ordered_json::array();
  for (const char* key : number_keys) columns[key] = ordered_json::array();
  columns["picture"] = ordered_json::array();
  columns["thumbnail"] = ordered_json::array();
  for (std::size_t position : order) {
    const ordered_json& row = rows[position];
    columns["file"].push_back(file_name(row));
    for (const char* key : text_keys) columns[key].push_back(typed_value(row, key, true));
    for (const char* key : number_keys) columns[key].push_back(typed_value(row, key, false));
    columns["picture"].push_back(marked_picture(row, folder));
    columns["thumbnail"].push_back(thumbnail_picture(row, folder));
  }

  ordered_json data = ordered_json::object();
  data["format"] = 1;
  data["axis"] = axis_name(rows);
  data["count"] = rows.size();
  data["columns"] = std::move(columns);
  data["header"] = describe_header(rows, data["columns"]);
  data["summary"] = describe_summary(data["columns"]);
  return data;
}

// The display window of a JPEG rendering: the values of rank 1 % and 99.9 %
// among the values below a cut-off, found by counting (int pixels of a narrow
// range) or by selection, never by a sort.

#include "display_window.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "vazevedi/number_rules.h"

namespace {

// Calls take(v) for every value strictly below the cut-off that is not
// masked, row by row. NaN compares false and so has no rank: it stays out
// like the values at or above the cut-off. The unmasked loop is kept apart
// so that images without a mask pay nothing for it.
template <typename T, typename Take>
void for_each_below(const std::vector<std::vector<T>>& image, T cutoff,
                    const std::vector<std::uint8_t>& mask, Take take) {
  std::size_t start = 0;  // first mask byte of the row
  for (const auto& row : image) {
    if (mask.empty()) {
      for (T v : row) {
        if (v < cutoff) take(v);
      }
    } else {
      const std::uint8_t* mk = mask.data() + start;
      const std::size_t n = std::min(row.size(), mask.size() - std::min(start, mask.size()));
      for (std::size_t y = 0; y < n; ++y) {
        if (mk[y] == 0 && row[y] < cutoff) take(row[y]);
      }
      start += row.size();
    }
  }
}

template <typename T>
std::vector<T> values_below(const std::vector<std::vector<T>>& image, T cutoff,
                            const std::vector<std::uint8_t>& mask) {
  std::size_t total = 0;
  for (const auto& row : image) total += row.size();
  std::vector<T> values;
  values.reserve(total);
  for_each_below(image, cutoff, mask, [&values](T v) { values.push_back(v); });
  return values;
}

// Ranks (n - 1) * 0.01 and (n - 1) * 0.999 of n values, truncated toward zero.
std::pair<std::size_t, std::size_t> window_rank_indices(std::size_t n) {
  const std::size_t last = n - 1;
  return {static_cast<std::size_t>(static_cast<double>(last) * 0.01),
          static_cast<std::size_t>(static_cast<double>(last) * 0.999)};
}

// The values of the two window ranks. REQUIRES: values is not empty.
template <typename T>
std::pair<T, T> window_ranks(std::vector<T>& values) {
  const auto [lo_rank, hi_rank] = window_rank_indices(values.size());
  std::nth_element(values.begin(), values.begin() + lo_rank, values.end());
  const T lower = values[lo_rank];
  // Everything behind lo_rank is now at least as large: the upper rank lies there.
  std::nth_element(values.begin() + lo_rank, values.begin() + hi_rank, values.end());
  return {lower, values[hi_rank]};
}

// Counting is used when the values below the cut-off span at most this many
// integers and no more integers than there are values.
constexpr std::int64_t max_counted_range = std::int64_t{1} << 20;

// How many values lie below the cut-off, and the least and greatest of them.
struct values_span {
  std::size_t below = 0;
  int low = INT_MAX;
  int high = INT_MIN;
};

// The span of n values, masked ones (mask non-null, non-zero) left out. The
// choice is made with bit masks rather than branches, so that the compiler
// takes several values at a time. REQUIRES: n < 2^32.
values_span span_of(const int* values, const std::uint8_t* mask, std::size_t n, int cutoff) {
  std::uint32_t below = 0;
  int low = INT_MAX;
  int high = INT_MIN;
  const auto take = [&](int v, bool taken) {
    const int all = -static_cast<int>(taken);  // every bit set when taken
    below -= static_cast<std::uint32_t>(all);
    low = std::min(low, (v & all) | (INT_MAX & ~all));
    high = std::max(high, (v & all) | (INT_MIN & ~all));
  };
  if (mask == nullptr) {
    for (std::size_t y = 0; y < n; ++y) take(values[y], values[y] < cutoff);
  } else {
    for (std::size_t y = 0; y < n; ++y) take(values[y], (values[y] < cutoff) & (mask[y] == 0));
  }
  return {below, low, high};
}

// The span of the values below the cut-off, row by row as for_each_below.
values_span span_below(const std::vector<std::vector<int>>& image, int cutoff,
                       const std::vector<std::uint8_t>& mask) {
  constexpr std::size_t piece = std::size_t{1} << 30;
  values_span total;
  std::size_t start = 0;  // first mask byte of the row
  for (const auto& row : image) {
    std::size_t n = row.size();
    const std::uint8_t* mk = nullptr;
    if (!mask.empty()) {
      mk = mask.data() + std::min(start, mask.size());
      n = std::min(n, mask.size() - std::min(start, mask.size()));
      start += row.size();
    }
    for (std::size_t from = 0; from < n; from += piece) {
      const values_span part = span_of(row.data() + from, mk == nullptr ? nullptr : mk + from,
                                       std::min(piece, n - from), cutoff);
      total.below += part.below;
      total.low = std::min(total.low, part.low);
      total.high = std::max(total.high, part.high);
    }
  }
  return total;
}

// Counts per value from `low` on, in two tables that take the values in
// turns: a run of one value then updates two counters, not one in a chain.
void count_values(const std::vector<std::vector<int>>& image, int cutoff,
                  const std::vector<std::uint8_t>& mask, int low, std::uint32_t* even,
                  std::uint32_t* odd) {
  const auto count = [&](std::uint32_t* table, int v, bool taken) {
    if (taken) ++table[static_cast<std::size_t>(static_cast<std::int64_t>(v) - low)];
  };
  std::size_t start = 0;  // first mask byte of the row
  for (const auto& row : image) {
    std::size_t n = row.size();
    const int* values = row.data();
    const std::uint8_t* mk = nullptr;
    if (!mask.empty()) {
      mk = mask.data() + std::min(start, mask.size());
      n = std::min(n, mask.size() - std::min(start, mask.size()));
      start += row.size();
    }
    const auto taken = [&](std::size_t y) {
      return values[y] < cutoff && (mk == nullptr || mk[y] == 0);
    };
    std::size_t y = 0;
    for (; y + 1 < n; y += 2) {
      count(even, values[y], taken(y));
      count(odd, values[y + 1], taken(y + 1));
    }
    if (y < n) count(even, values[y], taken(y));
  }
}

// The two window ranks of the int values below the cut-off, from a count per
// value: the same values a selection finds, without copying the image. Empty
// when the values spread too widely for counting.
std::optional<std::pair<int, int>> ranks_by_counting(const std::vector<std::vector<int>>& image,
                                                     int cutoff,
                                                     const std::vector<std::uint8_t>& mask,
                                                     std::size_t& below) {
  const values_span span = span_below(image, cutoff, mask);
  below = span.below;
  if (below == 0) return std::nullopt;
  const int low = span.low;
  const std::int64_t range = static_cast<std::int64_t>(span.high) - low + 1;
  if (range > max_counted_range || static_cast<std::uint64_t>(range) > below ||
      below > UINT32_MAX) {
    return std::nullopt;
  }

  const auto size = static_cast<std::size_t>(range);
  std::vector<std::uint32_t> counts(2 * size, 0);
  count_values(image, cutoff, mask, low, counts.data(), counts.data() + size);
  // The value of rank k is the first whose running count exceeds k.
  const auto [lo_rank, hi_rank] = window_rank_indices(below);
  std::size_t seen = 0;
  std::size_t index = 0;
  auto value_of_rank = [&](std::size_t rank) {
    while (seen + counts[index] + counts[size + index] <= rank) {
      seen += counts[index] + counts[size + index];
      ++index;
    }
    return static_cast<int>(low + static_cast<std::int64_t>(index));
  };
  const int lower = value_of_rank(lo_rank);
  const int upper = value_of_rank(hi_rank);
  return std::make_pair(lower, upper);
}

}  // namespace

display_window window_of(const std::vector<std::vector<int>>& image, int cutoff,
                         const std::vector<std::uint8_t>& mask) {
  std::size_t below = 0;
  if (const auto counted = ranks_by_counting(image, cutoff, mask, below)) {
    return display_window{counted->first, counted->second, true};
  }
  if (below == 0) return display_window{};
  std::vector<int> values = values_below(image, cutoff, mask);
  if (values.empty()) return display_window{};
  const auto [lower, upper] = window_ranks(values);
  return display_window{lower, upper, true};
}

display_window window_of(const std::vector<std::vector<double>>& image, double cutoff,
                         const std::vector<std::uint8_t>& mask) {
  std::vector<double> values = values_below(image, cutoff, mask);
  if (values.empty()) return display_window{};
  const auto [lower, upper] = window_ranks(values);
  return display_window{Kelvo::truncate_to_int(lower), Kelvo::truncate_to_int(upper), true};
}

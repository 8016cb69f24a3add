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

// The two window ranks of the int values below the cut-off, from a count per
// value: the same values a selection finds, without copying the image. Empty
// when the values spread too widely for counting.
std::optional<std::pair<int, int>> ranks_by_counting(const std::vector<std::vector<int>>& image,
                                                     int cutoff,
                                                     const std::vector<std::uint8_t>& mask,
                                                     std::size_t& below) {
  below = 0;
  int low = INT_MAX;
  int high = INT_MIN;
  for_each_below(image, cutoff, mask, [&](int v) {
    ++below;
    low = std::min(low, v);
    high = std::max(high, v);
  });
  if (below == 0) return std::nullopt;
  const std::int64_t range = static_cast<std::int64_t>(high) - low + 1;
  if (range > max_counted_range || static_cast<std::uint64_t>(range) > below) return std::nullopt;

  std::vector<std::size_t> counts(static_cast<std::size_t>(range), 0);
  for_each_below(image, cutoff, mask, [&counts, low](int v) {
    ++counts[static_cast<std::size_t>(static_cast<std::int64_t>(v) - low)];
  });
  // The value of rank k is the first whose running count exceeds k.
  const auto [lo_rank, hi_rank] = window_rank_indices(below);
  std::size_t seen = 0;
  std::size_t index = 0;
  auto value_of_rank = [&](std::size_t rank) {
    while (seen + counts[index] <= rank) seen += counts[index++];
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

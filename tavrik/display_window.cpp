// The display window of a JPEG rendering: the values of rank 1 % and 99.9 %
// among the values below a cut-off, found by selection rather than a sort.

#include "display_window.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

namespace {

// Every value strictly below the cut-off. NaN compares false and so has no
// rank: it stays out like the values at or above the cut-off.
template <typename T>
std::vector<T> values_below(const std::vector<std::vector<T>>& image, T cutoff) {
  std::size_t total = 0;
  for (const auto& row : image) total += row.size();
  std::vector<T> values;
  values.reserve(total);
  for (const auto& row : image) {
    for (T v : row) {
      if (v < cutoff) values.push_back(v);
    }
  }
  return values;
}

// The values of ranks (n - 1) * 0.01 and (n - 1) * 0.999, truncated toward
// zero. REQUIRES: values is not empty.
template <typename T>
std::pair<T, T> window_ranks(std::vector<T>& values) {
  const std::size_t last = values.size() - 1;
  const auto lo_rank = static_cast<std::size_t>(static_cast<double>(last) * 0.01);
  const auto hi_rank = static_cast<std::size_t>(static_cast<double>(last) * 0.999);
  std::nth_element(values.begin(), values.begin() + lo_rank, values.end());
  const T lower = values[lo_rank];
  // Everything behind lo_rank is now at least as large: the upper rank lies there.
  std::nth_element(values.begin() + lo_rank, values.begin() + hi_rank, values.end());
  return {lower, values[hi_rank]};
}

// Truncation toward zero, kept inside the int range (a box whose background
// values are all equal yields infinite signal heights).
int truncate_to_int(double value) {
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

display_window window_of(const std::vector<std::vector<int>>& image, int cutoff) {
  std::vector<int> values = values_below(image, cutoff);
  if (values.empty()) return display_window{};
  const auto [lower, upper] = window_ranks(values);
  return display_window{lower, upper, true};
}

display_window window_of(const std::vector<std::vector<double>>& image, double cutoff) {
  std::vector<double> values = values_below(image, cutoff);
  if (values.empty()) return display_window{};
  const auto [lower, upper] = window_ranks(values);
  return display_window{truncate_to_int(lower), truncate_to_int(upper), true};
}

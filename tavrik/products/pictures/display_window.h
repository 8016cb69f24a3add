#ifndef TAVRIK_DISPLAY_WINDOW_H_
#define TAVRIK_DISPLAY_WINDOW_H_

#include <cstdint>
#include <vector>

// The grey-level range of a JPEG rendering: the values of rank 1 % and
// 99.9 % among the values below a cut-off. `valid` is false when no value
// lies below the cut-off (NaN values have no rank and are left out too).
struct display_window {
  int lower = 0;
  int upper = 0;
  bool valid = false;
};

// `mask` (empty, or one byte per pixel at x * height + y, non-zero = masked)
// leaves the masked pixels out of the ranks.
display_window window_of(const std::vector<std::vector<int>>& image, int cutoff,
                         const std::vector<std::uint8_t>& mask = {});
// Bounds truncated toward zero to ints.
display_window window_of(const std::vector<std::vector<double>>& image, double cutoff,
                         const std::vector<std::uint8_t>& mask = {});

#endif  // TAVRIK_DISPLAY_WINDOW_H_

// Pixels that a photon-counting detector does not measure, laid over a
// pattern: the gaps between its modules (-1) and bad pixels (-2).

#include <cstdint>
#include <random>

#include "diffgen/diffgen.h"

namespace diffgen {

void lay_module_gaps(image& img) {
  const int fast_period = module_fast + gap_fast;
  const int slow_period = module_slow + gap_slow;
  for (int i = 0; i < img.nslow; ++i) {
    const bool slow_gap = i % slow_period >= module_slow;
    std::int32_t* row = img.pixels.data() + static_cast<std::size_t>(i) * img.nfast;
    for (int j = 0; j < img.nfast; ++j) {
      if (slow_gap || j % fast_period >= module_fast) row[j] = gap_value;
    }
  }
}

void lay_bad_pixels(image& img, int count, std::uint32_t seed) {
  if (img.pixels.empty()) return;
  std::mt19937 random(seed ^ 0x5bd1e995u);
  std::uniform_int_distribution<std::size_t> position(0, img.pixels.size() - 1);
  // Bad pixels lie on modules, each at its own place; give up when the
  // image has no room left for them.
  std::size_t tries = 100 * static_cast<std::size_t>(count) + img.pixels.size();
  for (int placed = 0; placed < count && tries > 0; --tries) {
    std::int32_t& pixel = img.pixels[position(random)];
    if (pixel < 0) continue;
    pixel = bad_value;
    ++placed;
  }
}

}  // namespace diffgen

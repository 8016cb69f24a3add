// The display window: ranks 1 % and 99.9 % of the values below a cut-off.

#include "products/pictures/display_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

TEST(DisplayWindow, RanksOfValuesBelowTheCutoff) {
  // 0 .. 1999 shuffled over 4 rows, plus values at and above the cut-off.
  std::vector<std::vector<int>> image(4);
  for (int v = 0; v < 2000; ++v) image[(v * 7) % 4].push_back((v * 1237) % 2000);
  image[0].push_back(65535);
  image[1].push_back(70000);
  const display_window w = window_of(image, 65535);
  ASSERT_TRUE(w.valid);
  // n = 2000: ranks trunc(1999 * 0.01) = 19 and trunc(1999 * 0.999) = 1997.
  EXPECT_EQ(w.lower, 19);
  EXPECT_EQ(w.upper, 1997);
}

// Narrow int ranges are counted, wide ones selected: both must give the
// values a full sort puts at the two ranks.
TEST(DisplayWindow, IntRanksMatchAFullSortForNarrowAndWideRanges) {
  const struct {
    const char* name;
    int low;
    int high;
    int cutoff;
  } cases[] = {
      {"16-bit values: more values than pixels, selected", 0, 65535, 65535},
      {"few distinct values, many duplicates", 40, 47, 65535},
      {"negative values", -300, 250, 65535},
      {"cut-off inside the range", 0, 1000, 500},
      {"range wider than the pixel count", -2000000000, 2000000000, 65535},
  };
  std::mt19937 random(17);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_int_distribution<int> value(c.low, c.high);
    std::vector<std::vector<int>> image(37, std::vector<int>(53));
    std::vector<int> below;
    for (auto& row : image) {
      for (int& v : row) {
        v = value(random);
        if (v < c.cutoff) below.push_back(v);
      }
    }
    std::sort(below.begin(), below.end());
    const std::size_t last = below.size() - 1;
    const display_window w = window_of(image, c.cutoff);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.lower, below[static_cast<std::size_t>(last * 0.01)]);
    EXPECT_EQ(w.upper, below[static_cast<std::size_t>(last * 0.999)]);
  }
}

TEST(DisplayWindow, NothingBelowTheCutoffGivesNoWindow) {
  const std::vector<std::vector<int>> saturated(3, std::vector<int>(3, 65535));
  EXPECT_FALSE(window_of(saturated, 65535).valid);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> all_nan(2, std::vector<double>(2, nan));
  EXPECT_FALSE(window_of(all_nan, 100.0).valid);
}

TEST(DisplayWindow, SignalHeightsTruncateAndSkipNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One value only: both ranks are 0.
  EXPECT_EQ(window_of(std::vector<std::vector<double>>{{-2.7, 150.0, nan}}, 100.0).lower, -2);
  // -inf stays in the sample and is held at the int range instead of overflowing.
  const display_window w = window_of(std::vector<std::vector<double>>{{-inf, inf}}, 100.0);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.lower, std::numeric_limits<int>::min());
  EXPECT_EQ(w.upper, std::numeric_limits<int>::min());
}

// Masked pixels have no rank, for int pixels (counted and selected) and
// for signal heights: the window is that of the unmasked values alone.
TEST(DisplayWindow, MaskedPixelsAreLeftOut) {
  const int nx = 20, ny = 30;
  std::vector<std::vector<int>> narrow(nx, std::vector<int>(ny));
  std::vector<std::vector<int>> wide(nx, std::vector<int>(ny));
  std::vector<std::vector<double>> heights(nx, std::vector<double>(ny));
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(nx) * ny, 0);
  std::vector<int> kept;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const bool masked = (x * ny + y) % 3 == 0;
      const int v = (x * 31 + y * 17) % 500;
      narrow[x][y] = masked ? -1 : v;  // a module gap
      wide[x][y] = masked ? -2000000000 : v * 4000;
      heights[x][y] = masked ? 1e6 : v / 10.0;
      mask[static_cast<std::size_t>(x) * ny + y] = masked;
      if (!masked) kept.push_back(v);
    }
  std::sort(kept.begin(), kept.end());
  const std::size_t last = kept.size() - 1;
  const int lower = kept[static_cast<std::size_t>(last * 0.01)];
  const int upper = kept[static_cast<std::size_t>(last * 0.999)];
  const display_window n = window_of(narrow, 65535, mask);
  EXPECT_EQ(n.lower, lower);
  EXPECT_EQ(n.upper, upper);
  const display_window w = window_of(wide, 2000000000, mask);
  EXPECT_EQ(w.lower, lower * 4000);
  EXPECT_EQ(w.upper, upper * 4000);
  const display_window h = window_of(heights, 1e7, mask);
  EXPECT_EQ(h.lower, lower / 10);
  EXPECT_EQ(h.upper, upper / 10);
  EXPECT_EQ(window_of(narrow, 65535).lower, -1);  // without the mask the gaps rank first
}

}  // namespace

// The display window: ranks 1 % and 99.9 % of the values below a cut-off.

#include "display_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace

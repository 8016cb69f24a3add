/*
 * Checks how an image is reduced to a preview: the block size that brings the longer side to at
 * most 1024, and the range of values shown, taken from the ranks of the unmasked pixels.
 */
#include "products/pictures/preview_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PreviewLayout, LongerSideAtMost1024) {
  const struct {
    // block is the longer side over 1024, rounded up, and both sides are divided by it, again
    // rounding up: 1025 x 10 gives block 2, then 513 and 5.
    std::size_t nx, ny, block, lines, columns;
  } cases[] = {
      {1024, 1024, 1, 1024, 1024}, {100, 30, 1, 100, 30},     {1025, 10, 2, 513, 5},
      {2463, 2527, 3, 821, 843},   {4371, 4150, 5, 875, 830}, {10, 5000, 5, 2, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nx << " x " << c.ny);
    const preview_layout layout = preview_layout_of(c.nx, c.ny);
    EXPECT_EQ(layout.block, c.block);
    EXPECT_EQ(layout.lines, c.lines);
    EXPECT_EQ(layout.columns, c.columns);
  }
}

// Values 1..200 in one row: the median and the 99.5th percentile by rank;
// masked pixels take no part, and an all-masked image has no window.
TEST(PreviewWindow, MedianToHighPercentileOfUnmaskedPixels) {
  std::vector<std::vector<int>> pixels(1, std::vector<int>(200));
  for (int i = 0; i < 200; ++i) pixels[0][i] = 200 - i;
  preview_window window = preview_window_of(pixels, {});
  EXPECT_TRUE(window.valid);
  EXPECT_EQ(window.lower, 100);
  EXPECT_EQ(window.upper, 199);

  std::vector<std::uint8_t> mask(200, 0);
  for (int i = 0; i < 100; ++i) mask[i] = 1;  // hides 200 .. 101
  window = preview_window_of(pixels, mask);
  EXPECT_EQ(window.lower, 50);
  // 0.995 of the 100 pixels left is 99.5, which is cut to rank 99.
  EXPECT_EQ(window.upper, 99);

  window = preview_window_of(pixels, std::vector<std::uint8_t>(200, 1));
  EXPECT_FALSE(window.valid);
}

}  // namespace

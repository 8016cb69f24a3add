// Overloaded patches on hand-made images: one patch per saturated area, the
// seeds leave the maxima list, growth order and scan-area edges, and a
// saturated area of millions of pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "region_fixture.h"
#include "vazevedi/diffimage.h"

namespace {

using region_fixture::positions;
using region_fixture::xy;

void add_maximum(Kelvo::diffimage& img, int x, int y) {
  img.maximas.emplace_back(x, y, img.pixelvalue[x][y], img.signalheight[x][y]);
}

TEST(OverloadPatches, OnePatchPerSaturatedAreaSeededByItsFirstMaximum) {
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 24, 24, 2);  // scan area 2..21
  const int ov = img.overload;
  // A 2x2 block exactly at the overload value, a pair reaching the last
  // column of the scan area, and an ordinary maximum between them.
  for (const xy& p : std::vector<xy>{{5, 5}, {5, 6}, {6, 5}, {6, 6}})
    img.pixelvalue[p.first][p.second] = ov;
  img.pixelvalue[20][10] = ov + 100;
  img.pixelvalue[21][10] = ov + 100;
  img.pixelvalue[8][8] = 900;
  // The maxima list runs opposite to the scan: decreasing x, then y. The
  // pair's pixel in the last column is no maximum (outside the search area).
  add_maximum(img, 20, 10);
  add_maximum(img, 8, 8);
  add_maximum(img, 6, 6);
  add_maximum(img, 6, 5);
  add_maximum(img, 5, 6);
  add_maximum(img, 5, 5);

  img.search_overloadpatches();

  // Both seeds left the list, the first of it included; the rest stay.
  EXPECT_EQ(positions(img.maximas), (std::vector<xy>{{8, 8}, {6, 5}, {5, 6}, {5, 5}}));
  ASSERT_EQ(img.overloadpatches.size(), 2u);
  const Kelvo::spot& edge = img.overloadpatches.front();
  EXPECT_EQ(positions(edge.bodypixels), (std::vector<xy>{{21, 10}, {20, 10}}));
  // Nothing beyond the last column x = 21.
  EXPECT_EQ(positions(edge.borderpixels),
            (std::vector<xy>{{19, 11}, {21, 11}, {20, 11}, {19, 10}, {21, 9}, {20, 9}, {19, 9}}));

  // Traced by hand: neighbours tried row y-1, y, y+1, each left to right;
  // both lists take new pixels at the front.
  const Kelvo::spot& block = img.overloadpatches.back();
  EXPECT_EQ(positions(block.bodypixels), (std::vector<xy>{{5, 6}, {6, 5}, {5, 5}, {6, 6}}));
  EXPECT_EQ(positions(block.borderpixels),
            (std::vector<xy>{{7, 7}, {7, 6}, {6, 7}, {5, 7}, {4, 7}, {4, 6}, {7, 5}, {7, 4},
                             {4, 5}, {6, 4}, {5, 4}, {4, 4}}));
  for (const Kelvo::point& p : block.bodypixels) EXPECT_EQ(p.value, ov);
  EXPECT_EQ(block.borderpixels.front().value, 0);
  EXPECT_TRUE(block.maximas.empty());
}

TEST(OverloadPatches, SpotPixelsStillFormPatches) {
  // The spot search claims the saturated pixel as its peak; the patch search
  // has a map of its own and grows a patch there all the same.
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 16, 16, 2);
  img.spotarea_min = 1;
  img.pixelvalue[6][6] = img.overload;
  img.pixelvalue[5][5] = 800;
  for (int x = 5; x <= 6; ++x)
    for (int y = 5; y <= 6; ++y) img.signalheight[x][y] = 10.0;
  add_maximum(img, 6, 6);
  add_maximum(img, 5, 5);
  img.search_spots();
  ASSERT_EQ(img.spots.size(), 1u);
  EXPECT_EQ(img.spots.front().peak.value, img.overload);
  img.search_overloadpatches();
  ASSERT_EQ(img.overloadpatches.size(), 1u);
  EXPECT_EQ(img.overloadpatches.front().bodypixels.size(), 1u);
  EXPECT_EQ(positions(img.maximas), (std::vector<xy>{{5, 5}}));
}

TEST(OverloadPatches, WithoutOverloadedMaximaNothingChanges) {
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 16, 16, 2);
  img.pixelvalue[7][7] = img.overload - 1;
  img.pixelvalue[9][9] = img.overload;  // saturated, but no maximum
  add_maximum(img, 7, 7);
  img.search_overloadpatches();
  EXPECT_TRUE(img.overloadpatches.empty());
  EXPECT_EQ(positions(img.maximas), (std::vector<xy>{{7, 7}}));
}

TEST(OverloadPatches, SaturatedAreaOfMillionsOfPixels) {
  // Saturated everywhere except every 97th row and column of a grid of
  // single holes; one patch nests as deep as its area.
  const int size = 3000, margin = 20;
  Kelvo::diffimage img;
  region_fixture::make_blank(img, size, size, margin);
  std::size_t holes = 0;
  for (int x = 0; x < size; ++x) {
    std::fill(img.pixelvalue[x].begin(), img.pixelvalue[x].end(), img.overload);
    if (x % 97 != 0) continue;
    for (int y = 0; y < size; y += 97) {
      img.pixelvalue[x][y] = 0;
      if (x >= margin && x < size - margin && y >= margin && y < size - margin) ++holes;
    }
  }
  add_maximum(img, 2978, 2978);
  add_maximum(img, 1500, 1500);  // inside the first patch: stays
  const auto start = std::chrono::steady_clock::now();
  img.search_overloadpatches();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ timing   ] patch growth over %d pixels: %.3f s\n",
              (size - 2 * margin) * (size - 2 * margin), seconds);
  ASSERT_EQ(img.overloadpatches.size(), 1u);
  const Kelvo::spot& patch = img.overloadpatches.front();
  const std::size_t scan = static_cast<std::size_t>(size - 2 * margin) * (size - 2 * margin);
  EXPECT_EQ(patch.borderpixels.size(), holes);
  EXPECT_EQ(patch.bodypixels.size(), scan - holes);
  EXPECT_EQ(positions(img.maximas), (std::vector<xy>{{1500, 1500}}));
}

}  // namespace

// The analysis object: beam position in pixels, the geometry conversions at
// their worked values, and what a second image keeps of the first.

#include "vazevedi/diffimage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Kelvo::diffimage;

TEST(DiffImage, BeamPositionTruncatesTowardZero) {
  struct row {
    double beam_mm;
    int expected_px;
  };
  const row rows[] = {{12.39, 123}, {-0.05, 0}, {-0.15, -1}, {0.0, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.beam_mm);
    diffimage d;
    d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, r.beam_mm, r.beam_mm);
    EXPECT_EQ(d.beam_xpx, r.expected_px);
    EXPECT_EQ(d.beam_ypx, r.expected_px);
  }
}

TEST(DiffImage, GeometryConversions) {
  diffimage d;
  // pixel size = distance: pxldist2 = 1, so tan^2(2 theta) = r^2.
  d.set_imageheader(1.0, 1.0, 1.0, 0.0, 1.0, 10.0, 20.0);
  // 2 theta = 60 degrees: tan^2 = 3 and d = 1 / (2 sin 30 degrees) = 1.
  EXPECT_DOUBLE_EQ(d.resol_to_r2(1.0), 3.0);
  EXPECT_DOUBLE_EQ(d.r2_to_resol(3.0), 1.0);
  EXPECT_DOUBLE_EQ(d.twotheta_to_resol(M_PI / 3.0), 1.0);
  // The beam position itself has no finite resolution.
  EXPECT_EQ(d.r2_to_resol(0.0), 1e9);
  EXPECT_EQ(d.xy2resol(10.0, 20.0), 1e9);
  // 45 degrees at r = 1 pixel from the beam.
  EXPECT_DOUBLE_EQ(d.xy2resol(11.0, 20.0), 1.0 / (2.0 * std::sin(M_PI / 8.0)));
  // At or below wavelength / sqrt 2 the angle is 90 degrees or more.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(d.resol_to_r2(0.70), inf);
  EXPECT_EQ(d.resol_to_r2(0.5), inf);
  EXPECT_LT(d.resol_to_r2(0.71), inf);
}

std::vector<int> flat_image(int w, int h, int value) {
  return std::vector<int>(static_cast<std::size_t>(w) * h, value);
}

TEST(DiffImage, SecondImageClearsResultsAndKeepsParameters) {
  diffimage d;
  d.overload = 60000;
  d.spotarea_min = 3;
  std::vector<int> first = flat_image(160, 150, 100);
  first[80 * 150 + 70] = 60000;
  d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 8.0, 7.5);
  d.set_imagedata(first.data(), 160, 150);
  EXPECT_EQ(d.process(), 0);
  // Whatever the stages left, every result container is emptied.
  d.maximas.emplace_back(1, 2, 3);
  d.spots.emplace_back();
  d.overloadpatches.emplace_back();
  d.icerings.push_back({1.0, 4.0, 2.0, 3.0, 1.0});
  d.spotresols.push_back(2.0);
  d.shellresols.push_back(2.0);
  d.shellspots.push_back(2);

  std::vector<int> second = flat_image(141, 145, 100);
  d.set_imageheader(0.2, 200.0, 1.5, 0.0, 1.0, 14.0, 14.0);
  EXPECT_TRUE(d.maximas.empty());
  EXPECT_TRUE(d.spots.empty());
  EXPECT_TRUE(d.overloadpatches.empty());
  EXPECT_TRUE(d.icerings.empty());
  EXPECT_TRUE(d.spotresols.empty());
  EXPECT_TRUE(d.shellresols.empty());
  EXPECT_TRUE(d.shellspots.empty());
  EXPECT_TRUE(d.pixelvalue.empty());
  EXPECT_TRUE(d.signalheight.empty());
  d.set_imagedata(second.data(), 141, 145);
  EXPECT_EQ(d.process(), 0);
  EXPECT_TRUE(d.maximas.empty());
  EXPECT_TRUE(d.icerings.empty());
  EXPECT_EQ(d.overload, 60000);
  EXPECT_EQ(d.spotarea_min, 3);
  EXPECT_EQ(d.width, 141);
  EXPECT_EQ(d.height, 145);
  EXPECT_EQ(d.lastx, 120);
  EXPECT_EQ(d.lasty, 124);
  EXPECT_EQ(d.beam_xpx, 70);
  EXPECT_DOUBLE_EQ(d.pxldist2, 1e-6);
  EXPECT_EQ(d.pixelvalue[140][144], 100);
  EXPECT_EQ(d.signalheight[0][0], 0.0);
}

// The smallest image the analysis works on: twice the margin and the
// largest box of the passes that run, never under the underload's 40 pixels.
TEST(DiffImage, MinImageExtentFollowsBoxesMarginAndPasses) {
  struct row {
    const char* name;
    int margin, passes, box0, box1, box2, expected;
  };
  const row rows[] = {
      {"defaults", 20, 3, 101, 51, 51, 141},
      {"largest box in a later pass", 10, 3, 31, 81, 21, 101},
      {"passes beyond the table look at three", 10, 9, 31, 21, 61, 81},
      {"one pass: later boxes do not count", 10, 1, 31, 81, 81, 51},
      {"no pass, small margin: the underload's minimum", 5, 0, 101, 51, 51, 40},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    d.imgmargin = r.margin;
    d.scanbox_num = r.passes;
    d.scanbox_size[0] = r.box0;
    d.scanbox_size[1] = r.box1;
    d.scanbox_size[2] = r.box2;
    EXPECT_EQ(d.min_image_extent(), r.expected);
  }
}

}  // namespace

// The marked-point list: circle columns, mark codes, the order of the list and
// the guards that keep every point inside the image.

#include "products/pictures/markimage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

namespace {

using Kelvo::point;
using mark = std::tuple<int, int, int>;  // x, y, code

// A 100 x 100 image, scanned area 20 .. 79 both ways, beam at (50, 50).
// Both resolution limits lie beyond 90 degrees (no circle) unless a test
// sets them.
Kelvo::diffimage fixture() {
  Kelvo::diffimage image;
  image.width = image.height = 100;
  image.firstx = image.firsty = 20;
  image.lastx = image.lasty = 79;
  image.beam_xpx = image.beam_ypx = 50;
  image.wavelength = 1.0;
  image.pxldist2 = 1e-4;
  image.overload = 1000;
  // With wavelength 1, a limit of 0.5 gives sin(theta) = 1 / (2 * 0.5) = 1, a scattering angle of
  // 180 degrees, so neither limit adds marks to tests about other groups.
  image.resol_limit1 = image.resol_limit2 = 0.5;
  return image;
}

// Both leading fields get the same square, so the circle has exactly this radius. Tests pass radii
// such as 10.5, whose square 110.25 can never equal an integer dx^2 + dy^2, which keeps the floor
// free of ties.
void add_ring(Kelvo::diffimage& image, double radius) {
  image.icerings.push_back({radius * radius, radius * radius, 0.0, 0.0, 0.0});
}

// Keeps the list order from front to back, so comparing the result checks the order of the marks
// as well as their contents.
std::vector<mark> marks_of(const Kelvo::diffimage& image) {
  std::list<point> marks;
  markimage(marks, image);
  std::vector<mark> out;
  for (const point& p : marks) out.emplace_back(p.x, p.y, p.value);
  return out;
}

// The codes of the list with repeats collapsed: the order of the groups.
std::vector<int> code_runs(const std::vector<mark>& marks) {
  std::vector<int> runs;
  for (const mark& m : marks) {
    // Only the previous run is compared, so a code that returns later starts a new run: -1, -1,
    // -2, -1 gives -1, -2, -1. Interleaved groups therefore show up as extra entries.
    if (runs.empty() || runs.back() != std::get<2>(m)) runs.push_back(std::get<2>(m));
  }
  return runs;
}

// Every circle point (dx, dy) has dy = floor(sqrt(r2 - dx^2)):
// dx^2 + dy^2 <= r2 < dx^2 + (dy + 1)^2.
void expect_on_circle(const std::vector<mark>& marks, int code, double r2) {
  int count = 0;
  for (const mark& m : marks) {
    if (std::get<2>(m) != code) continue;
    ++count;
    // The centre is the fixture's beam, so this check fits only images that leave the beam at (50,
    // 50).
    const double dx = std::get<0>(m) - 50;
    const double dy = std::abs(std::get<1>(m) - 50);
    // For r2 = 100.75 and dx = 3, dy must be 9: 9 + 81 = 90 is within r2, while 9 + 100 = 109 is
    // beyond it.
    EXPECT_LE(dx * dx + dy * dy, r2) << std::get<0>(m) << "," << std::get<1>(m);
    EXPECT_LT(r2, dx * dx + (dy + 1) * (dy + 1)) << std::get<0>(m) << "," << std::get<1>(m);
  }
  // Without this, a list holding no mark of the code would pass.
  EXPECT_GT(count, 0);
}

TEST(MarkImage, CircleColumnsStartAtX0WithOnePointPerQuadrant) {
  Kelvo::diffimage image = fixture();
  add_ring(image, 10.5);  // R2 = 110.25, R = 10, x0 = trunc(sqrt(10.25)) = 3
  // floor(sqrt(110.25 - dx^2)) for dx = 3 .. 10, worked out by hand.
  const int dys[] = {10, 9, 9, 8, 7, 6, 5, 3};
  std::vector<mark> generated;
  for (int dx = 3; dx <= 10; ++dx) {
    const int dy = dys[dx - 3];
    // Within a column the low x side comes first, and on each side the low y point comes before
    // the high one.
    generated.emplace_back(50 - dx, 50 - dy, MARK_ICE_RING);
    generated.emplace_back(50 - dx, 50 + dy, MARK_ICE_RING);
    generated.emplace_back(50 + dx, 50 - dy, MARK_ICE_RING);
    generated.emplace_back(50 + dx, 50 + dy, MARK_ICE_RING);
  }
  // The list runs from the last mark generated to the first, hence the reversed copy.
  const std::vector<mark> expected(generated.rbegin(), generated.rend());
  EXPECT_EQ(marks_of(image), expected);
}

TEST(MarkImage, CircleBarelyAboveItsIntegerRadiusStartsAtDxZeroTwice) {
  Kelvo::diffimage image = fixture();
  add_ring(image, 10.03125);  // R2 - R^2 = 0.626: x0 = 0
  const std::vector<mark> marks = marks_of(image);
  ASSERT_GE(marks.size(), 4u);
  // The first column generated sits at the end of the list.
  const std::vector<mark> first_column(marks.end() - 4, marks.end());
  // At dx = 0 the left and right points coincide, so the column holds (50, 40) and (50, 60) twice,
  // here in reverse order. Duplicates are kept.
  const std::vector<mark> expected = {{50, 60, -1}, {50, 40, -1}, {50, 60, -1}, {50, 40, -1}};
  EXPECT_EQ(first_column, expected);
}

TEST(MarkImage, CircleIsCutAtTheNearestScanEdgeOnBothSides) {
  struct row {
    const char* name;
    int bx, by;
    int dx_min, dx_max;  // columns drawn
  };
  // r = 15.5: R2 = 240.25, R = 15.
  const row rows[] = {
      // xlim = min(15, 79 - 30, 30 - 20) = 10; x0 = trunc(sqrt(240.25 - 225)) = 3
      {"beam near the low x edge", 30, 50, 3, 10},
      // ylim = min(15, 79 - 28, 28 - 20) = 8; x0 = trunc(sqrt(240.25 - 64)) = 13
      {"beam near the low y edge", 50, 28, 13, 15},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage image = fixture();
    image.beam_xpx = r.bx;
    image.beam_ypx = r.by;
    add_ring(image, 15.5);
    const std::vector<mark> marks = marks_of(image);
    std::set<int> columns;
    // The absolute distance folds both sides of the beam together. In the first row the high x
    // side has room for 49 columns, yet it must stop at 10 as well.
    for (const mark& m : marks) columns.insert(std::abs(std::get<0>(m) - r.bx));
    EXPECT_EQ(*columns.begin(), r.dx_min);
    EXPECT_EQ(*columns.rbegin(), r.dx_max);
    // Four marks per column: 4 * (10 - 3 + 1) = 32 in the first row and 4 * (15 - 13 + 1) = 12 in
    // the second. A side drawn further than the other would change the count.
    EXPECT_EQ(marks.size(), 4u * static_cast<unsigned>(r.dx_max - r.dx_min + 1));
  }
}

TEST(MarkImage, SpotAndMaximumCodes) {
  Kelvo::diffimage image = fixture();  // overload 1000
  struct row {
    int nneighbor, peak, maxima, code;
  };
  // The rows follow the precedence: neighbours, overload, several maxima, single. The first row
  // meets the first three conditions at once, and 1000 against 999 pins the overload comparison as
  // inclusive.
  const row rows[] = {
      {2, 5000, 3, MARK_NEIGHBOUR_SPOT},   // neighbours win over everything
      {0, 1000, 1, MARK_OVERLOADED_SPOT},  // peak equal to overload
      {0, 999, 2, MARK_MULTI_MAX_SPOT},
      {0, 999, 1, MARK_SINGLE_SPOT},
      {-1, 10, 0, MARK_SINGLE_SPOT},       // nneighbor below 0: no neighbour
  };
  std::vector<mark> generated;
  int x = 30;
  for (const row& r : rows) {
    Kelvo::spot s;
    s.nneighbor = r.nneighbor;
    // Peak and maxima sit at (0, 0), away from the border, so a mark placed from them instead of
    // from the border pixels would break the comparison.
    s.peak = point(0, 0, r.peak);
    for (int i = 0; i < r.maxima; ++i) s.maximas.emplace_back(0, 0, r.peak);
    // Each spot has its own x column, which ties every expected code to one spot.
    for (int y = 30; y <= 31; ++y) {
      s.borderpixels.emplace_back(x, y, 0);
      generated.emplace_back(x, y, r.code);
    }
    image.spots.push_back(s);
    ++x;
  }
  image.maximas.emplace_back(60, 61, 1000);
  image.maximas.emplace_back(62, 63, 999);
  generated.emplace_back(60, 61, MARK_OVERLOADED_MAXIMUM);
  generated.emplace_back(62, 63, MARK_MAXIMUM);

  const std::vector<mark> expected(generated.rbegin(), generated.rend());
  EXPECT_EQ(marks_of(image), expected);
}

// The order matters because write_jpeg paints a list front to back and the last mark on a pixel
// wins: ice rings, generated first, end up on top, and maxima lie underneath.
TEST(MarkImage, ListHoldsTheGenerationOrderReversed) {
  Kelvo::diffimage image = fixture();
  add_ring(image, 20.5);
  image.resol_limit1 = 10.0;  // R2 = 100.75 with wavelength 1 and pxldist2 1e-4
  image.resol_limit2 = 8.0;   // R2 = 158.1
  Kelvo::spot s;
  s.borderpixels.emplace_back(40, 41, 0);
  image.spots.push_back(s);
  image.maximas.emplace_back(45, 46, 2000);
  image.maximas.emplace_back(47, 48, 3);

  const std::vector<mark> marks = marks_of(image);
  const std::vector<int> runs = {MARK_MAXIMUM,     MARK_OVERLOADED_MAXIMUM, MARK_RESOLUTION2,
                                 MARK_RESOLUTION1, MARK_SINGLE_SPOT,        MARK_ICE_RING};
  EXPECT_EQ(code_runs(marks), runs);
  // The radius comes from the image's own conversion, so this checks how the circle is drawn, not
  // the resolution formula.
  expect_on_circle(marks, MARK_RESOLUTION1, image.resol_to_r2(10.0));
  expect_on_circle(marks, MARK_RESOLUTION2, image.resol_to_r2(8.0));
  expect_on_circle(marks, MARK_ICE_RING, 20.5 * 20.5);
}

TEST(MarkImage, EmptyAnalysisStillGetsBothResolutionCircles) {
  Kelvo::diffimage image = fixture();
  // The limits are swapped compared with the test above, so limit 1 now has the larger circle. The
  // groups must still follow the limit number, not the radius.
  image.resol_limit1 = 8.0;
  image.resol_limit2 = 10.0;
  const std::vector<mark> marks = marks_of(image);
  EXPECT_EQ(code_runs(marks), (std::vector<int>{MARK_RESOLUTION2, MARK_RESOLUTION1}));
  expect_on_circle(marks, MARK_RESOLUTION1, image.resol_to_r2(8.0));
}

TEST(MarkImage, NoPointOutsideTheImageWhateverTheGeometry) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* name;
    std::function<void(Kelvo::diffimage&)> change;
    // Says whether no mark at all may remain. Rows with false also guard against an empty list
    // passing the bounds loop unnoticed.
    bool expect_empty;
  };
  const row rows[] = {
      {"beam left of the scanned area",
       [](Kelvo::diffimage& im) { im.beam_xpx = 5; add_ring(im, 10.5); }, true},
      {"beam above the image: only the lower arc is inside",
       [](Kelvo::diffimage& im) { im.beam_ypx = -10; add_ring(im, 30.5); }, false},
      {"beam at the int limits",
       [](Kelvo::diffimage& im) {
         // Differences such as 79 - INT_MIN do not fit in an int. Both a resolution limit and a
         // ring are set, so both kinds of circle meet these values.
         im.beam_xpx = INT_MAX;
         im.beam_ypx = INT_MIN;
         im.resol_limit1 = 10.0;
         add_ring(im, 10.5);
       },
       true},
      {"scanned area larger than the image",
       [](Kelvo::diffimage& im) {
         // The scan edges no longer limit the circle here: with R = 60 its columns would reach x =
         // -10 and 110, so the image size has to cut it. Points such as (5, 10), from dx = 45 and
         // dy = 40, remain.
         im.firstx = im.firsty = -1000;
         im.lastx = im.lasty = INT_MAX;
         add_ring(im, 60.5);
       },
       false},
      {"ring with a negative squared radius",
       [nan](Kelvo::diffimage& im) { im.icerings.push_back({-4.0, 100.0, nan, nan, nan}); }, true},
      {"ring with an infinite squared radius",
       [inf](Kelvo::diffimage& im) { im.icerings.push_back({100.0, inf, 0, 0, 0}); }, true},
      {"ring far beyond the image",
       [](Kelvo::diffimage& im) { im.icerings.push_back({1e300, 1e300, 0, 0, 0}); }, true},
      {"resolution limits NaN and zero",
       [nan](Kelvo::diffimage& im) { im.resol_limit1 = nan; im.resol_limit2 = 0.0; }, true},
      {"no geometry: pxldist2 zero",
       [](Kelvo::diffimage& im) { im.pxldist2 = 0.0; im.resol_limit1 = 10.0; }, true},
      {"spot border and maximum outside the image",
       [](Kelvo::diffimage& im) {
         Kelvo::spot s;
         // Each of these points is just one pixel outside, since valid coordinates run from 0 to
         // 99.
         s.borderpixels.emplace_back(-1, 5, 0);
         s.borderpixels.emplace_back(5, 100, 0);
         im.spots.push_back(s);
         im.maximas.emplace_back(100, 0, 5);
       },
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh fixture for each row keeps one change from leaking into the next.
    Kelvo::diffimage image = fixture();
    r.change(image);
    const std::vector<mark> marks = marks_of(image);
    EXPECT_EQ(marks.empty(), r.expect_empty);
    for (const mark& m : marks) {
      EXPECT_TRUE(std::get<0>(m) >= 0 && std::get<0>(m) < 100 && std::get<1>(m) >= 0 &&
                  std::get<1>(m) < 100)
          << std::get<0>(m) << "," << std::get<1>(m);
    }
  }
}

}  // namespace

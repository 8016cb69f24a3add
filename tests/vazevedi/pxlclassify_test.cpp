// Pixel classification: box placement and overlap, window growth and its
// limits, the qualification rules, and IEEE results for a flat background.
// Expected statistics are computed here with a two-pass mean and variance in
// long double over the pixels that should count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

#include "diffgen/diffgen.h"
#include "image_fixture.h"
#include "vazevedi/diffimage.h"

namespace {

using Kelvo::diffimage;

void load(diffimage& d, int w, int h, const std::function<int(int, int)>& value) {
  load_image(d, w, h, value, w * 0.05, h * 0.05);
}

struct rect {
  int x0, x1, y0, y1;
  bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct stats {
  long double mean, sd;
};

// Mean and standard deviation of the values strictly between lo and hi in r.
stats window_stats(const diffimage& d, rect r, int lo, int hi) {
  long double sum = 0;
  long n = 0;
  for (int x = r.x0; x <= r.x1; ++x)
    for (int y = r.y0; y <= r.y1; ++y) {
      const int v = d.pixelvalue[x][y];
      if (lo < v && v < hi) {
        sum += v;
        ++n;
      }
    }
  const long double mean = sum / n;
  long double dev = 0;
  for (int x = r.x0; x <= r.x1; ++x)
    for (int y = r.y0; y <= r.y1; ++y) {
      const int v = d.pixelvalue[x][y];
      if (lo < v && v < hi) dev += (v - mean) * (v - mean);
    }
  return {mean, std::sqrt(dev / n)};
}

double expected_height(const diffimage& d, stats s, int x, int y) {
  return static_cast<double>((d.pixelvalue[x][y] - s.mean) / s.sd);
}

int noise(int x, int y) { return 50 + (x * 37 + y * 91 + x * y * 13) % 100; }

// One pass with every pixel qualifying: each pixel ends with the heights of
// the last box of the pass that covers it (neighbouring boxes share two rows
// and columns; an extra box or column ends exactly at the scan-area edge).
TEST(PxlClassify, BoxPlacementAndOverlap) {
  struct probe {
    int x, y;
    int box_x0, box_y0;  // the box whose statistics the pixel must carry; -1: never written
  };
  struct row {
    const char* name;
    int size, box;
    std::vector<probe> probes;
  };
  const row rows[] = {
      {"141 pixels, box 101: one box",
       141,
       101,
       {{20, 20, 20, 20},
        {120, 120, 20, 20},
        {70, 70, 20, 20},
        {121, 121, -1, -1},
        {19, 70, -1, -1},
        {0, 0, -1, -1}}},
      {"142 pixels, box 101: two columns of two boxes",
       142,
       101,
       {{20, 20, 20, 20},
        {120, 20, 21, 20},
        {20, 121, 20, 21},
        {121, 121, 21, 21},
        {70, 70, 21, 21},
        {20, 120, 20, 21},
        {122, 50, -1, -1},
        {19, 19, -1, -1}}},
      {"141 pixels, box 51: columns at 20, 69 and 70",
       141,
       51,
       {{20, 20, 20, 20},
        {68, 68, 20, 20},
        {69, 20, 69, 20},
        {69, 69, 69, 69},
        {70, 70, 70, 70},
        {119, 20, 70, 20},
        {120, 120, 70, 70},
        {20, 69, 20, 69},
        {70, 68, 70, 20}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    d.scanbox_num = 1;
    d.scanbox_size[0] = r.box;
    d.bg_upper[0] = 1e300;
    load(d, r.size, r.size, noise);
    d.underload = 0;
    d.pxlclassify();
    for (const probe& p : r.probes) {
      SCOPED_TRACE(testing::Message() << "pixel (" << p.x << ", " << p.y << ")");
      if (p.box_x0 < 0) {
        EXPECT_EQ(d.signalheight[p.x][p.y], 0.0);
        continue;
      }
      const rect box{p.box_x0, p.box_x0 + r.box - 1, p.box_y0, p.box_y0 + r.box - 1};
      const stats s = window_stats(d, box, 0, d.overload);
      EXPECT_NEAR(d.signalheight[p.x][p.y], expected_height(d, s, p.x, p.y), 1e-12);
    }
  }
}

// A 51-pixel box on a 300 x 300 image: g = 17, need = 1734. Half of the box
// qualifies, nothing in the first ring around it, everything in the second;
// pixels beyond the expected final window are 5000 and would show if counted.
TEST(PxlClassify, WindowGrowsUntilEnoughPixelsQualify) {
  struct row {
    const char* name;
    rect box, first, final;
  };
  const row rows[] = {
      {"centre", {100, 150, 100, 150}, {83, 167, 83, 167}, {66, 184, 66, 184}},
      {"pushed in at the low edges", {0, 50, 0, 50}, {0, 84, 0, 84}, {0, 118, 0, 118}},
      {"pushed in at the high edges",
       {249, 299, 249, 299},
       {215, 299, 215, 299},
       {181, 299, 181, 299}},
      {"mixed edges", {0, 50, 249, 299}, {0, 84, 215, 299}, {0, 118, 181, 299}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    load(d, 300, 300, [&](int x, int y) {
      if (r.box.contains(x, y)) return (x + y) % 2 ? 100 + (x * 7 + y * 3) % 20 : 0;
      if (r.first.contains(x, y)) return 0;
      if (r.final.contains(x, y)) return 100 + (x * 5 + y * 11) % 30;
      return 5000;
    });
    d.underload = 0;
    d.pxlclassify_scanbox(r.box.x0, r.box.x1, r.box.y0, r.box.y1, 1.5);
    const stats s = window_stats(d, r.final, 0, d.overload);
    for (int x = r.box.x0; x <= r.box.x1; ++x)
      for (int y = r.box.y0; y <= r.box.y1; ++y)
        ASSERT_NEAR(d.signalheight[x][y], expected_height(d, s, x, y), 1e-12)
            << "(" << x << ", " << y << ")";
    // Only the box itself is written.
    EXPECT_EQ(d.signalheight[r.final.x0 == r.box.x0 ? r.final.x1 : r.final.x0][r.box.y0], 0.0);
  }
}

// When the next growth would not fit in the image, the last window that fits
// gives the statistics; when not a single pixel qualifies, the box keeps the
// heights it had.
TEST(PxlClassify, WindowStopsAtImageSize) {
  // Windows 51, 85, ..., 289 from (100, 100): the last that fits in 300 is
  // x and y from 0 to 288.
  diffimage d;
  load(d, 300, 300, [](int x, int y) {
    if (x >= 100 && x < 110 && y == 120) return 200 + 3 * x;  // 10 in the box
    if (x == 288 && y == 288) return 300;                     // in the last window
    if (x == 289 && y == 5) return 5000;                      // beyond it
    if (x == 5 && y == 295) return 5000;
    return 0;
  });
  d.underload = 0;
  d.pxlclassify_scanbox(100, 150, 100, 150, 1.5);
  const stats s = window_stats(d, {0, 288, 0, 288}, 0, d.overload);
  EXPECT_NEAR(d.signalheight[100][120], expected_height(d, s, 100, 120), 1e-12);
  EXPECT_NEAR(d.signalheight[150][150], expected_height(d, s, 150, 150), 1e-12);

  diffimage empty;
  load(empty, 300, 300, [](int, int) { return 0; });
  empty.underload = 0;
  for (auto& column : empty.signalheight) std::fill(column.begin(), column.end(), 0.25);
  empty.pxlclassify_scanbox(100, 150, 100, 150, 1.5);
  EXPECT_EQ(empty.signalheight[100][100], 0.25);
  EXPECT_EQ(empty.signalheight[150][150], 0.25);
}

// An image entirely at the underload: no box finds a pixel, nothing hangs,
// and every height stays 0.
TEST(PxlClassify, ImageWithoutBackgroundKeepsZeroHeights) {
  diffimage d;
  load(d, 160, 150, [](int x, int y) { return (x * 31 + y * 17) % 50 == 0 ? 65535 : 12; });
  EXPECT_EQ(d.underload, 12);
  d.pxlclassify();
  for (int x = 0; x < 160; ++x)
    for (int y = 0; y < 150; ++y) ASSERT_EQ(d.signalheight[x][y], 0.0) << x << ", " << y;
}

// All qualifying pixels equal: 1 / sd is +inf and the heights are +inf above
// the mean, -inf below it and NaN at it. Pixels at underload or overload take
// no part in the statistics but get heights too.
TEST(PxlClassify, FlatBackgroundGivesInfinitiesAndNaN) {
  diffimage d;
  d.overload = 150;
  load(d, 141, 141, [](int x, int y) {
    if (x == 30 && y == 30) return 150;  // at the overload
    if (x == 31 && y == 31) return 0;    // at the underload
    return 100;
  });
  d.underload = 0;
  d.pxlclassify_scanbox(20, 120, 20, 120, 1.5);
  EXPECT_EQ(d.signalheight[30][30], std::numeric_limits<double>::infinity());
  EXPECT_EQ(d.signalheight[31][31], -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(d.signalheight[40][40]));
  EXPECT_EQ(d.signalheight[19][40], 0.0);
}

// Pixels enter only while bound > height (strict; NaN never), and values
// whose square overflows an int are summed exactly. A 50 x 50 checkerboard of
// v and v + 2 has mean v + 1 and standard deviation 1, so the heights are
// exactly -1 and +1; four outliers of 1000 stay out through their heights.
TEST(PxlClassify, QualificationByHeightAndLargeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int base : {100, 50000}) {
    SCOPED_TRACE(base);
    struct preset {
      int x, y;
      double height;
      bool outlier;
    };
    // Two outliers on each colour keep the checkerboard balanced.
    const preset presets[] = {{10, 10, 1.5, true}, {10, 11, 2.0, true},   {11, 11, nan, true},
                              {12, 11, inf, true}, {20, 20, -inf, false}, {20, 21, 1.4999, false}};
    diffimage d;
    load(d, 60, 60, [&](int x, int y) {
      for (const preset& p : presets)
        if (p.x == x && p.y == y && p.outlier) return base + 1000;
      return base + 2 * ((x + y) % 2);
    });
    d.underload = 0;
    for (const preset& p : presets) d.signalheight[p.x][p.y] = p.height;
    d.pxlclassify_scanbox(5, 54, 5, 54, 1.5);
    EXPECT_EQ(d.signalheight[5][5], -1.0);
    EXPECT_EQ(d.signalheight[5][6], 1.0);
    EXPECT_EQ(d.signalheight[20][20], -1.0);
    EXPECT_EQ(d.signalheight[20][21], 1.0);
    EXPECT_EQ(d.signalheight[10][10], 999.0);
    EXPECT_EQ(d.signalheight[11][11], 999.0);
  }
}

// The later passes leave out what earlier passes found: a bright pixel raises
// no neighbour's height, and margins are never written.
TEST(PxlClassify, AllPassesOnNoise) {
  diffimage d;
  load(d, 200, 180, [](int x, int y) {
    if (x == 90 && y == 90) return 5000;
    return noise(x, y);
  });
  d.underload = 0;  // every noise value is background
  d.pxlclassify();
  EXPECT_GT(d.signalheight[90][90], 50.0);
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 180; ++y) {
      const bool margin = x < 20 || x > 179 || y < 20 || y > 159;
      if (margin) {
        ASSERT_EQ(d.signalheight[x][y], 0.0) << x << ", " << y;
      } else if (x != 90 || y != 90) {
        ASSERT_LT(std::fabs(d.signalheight[x][y]), 3.0) << x << ", " << y;
      }
    }
}

// Parameters outside their sensible range must not hang or index outside the
// image: boxes of 2 pixels or less never advance, boxes larger than the scan
// area do not fit, and a margin that leaves no scan area leaves nothing to do.
TEST(PxlClassify, DegenerateParametersDoNothing) {
  struct row {
    const char* name;
    int box, margin, passes;
  };
  const row rows[] = {{"box 2", 2, 20, 1},
                      {"box 1", 1, 20, 1},
                      {"box -5", -5, 20, 1},
                      {"box larger than scan area", 102, 20, 1},
                      {"margin too wide", 51, 80, 1},
                      {"negative margin", 51, -3, 1},
                      {"passes beyond the table", 51, 20, 7}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    d.imgmargin = r.margin;
    d.scanbox_num = r.passes;
    d.scanbox_size[0] = r.box;
    d.scanbox_size[1] = 0;
    d.scanbox_size[2] = 0;
    load(d, 141, 141, noise);
    d.pxlclassify();
    if (r.passes == 7) {
      EXPECT_NE(d.signalheight[70][70], 0.0);
    } else {
      EXPECT_EQ(d.signalheight[70][70], 0.0);
    }
  }
}

// Box-by-box classification: every pass's boxes in the whole pass's order,
// each through pxlclassify_scanbox (plain window scans), and masked pixels
// at 0 at the end as the whole pass leaves them.
void classify_box_by_box(Kelvo::diffimage& d) {
  for (int pass = 0; pass < 3; ++pass) {
    const int s = d.scanbox_size[pass];
    auto column = [&](int x0) {
      int last_y1 = d.firsty - 1;
      for (int y0 = d.firsty; y0 <= d.lasty - s + 1; y0 += s - 2) {
        d.pxlclassify_scanbox(x0, x0 + s - 1, y0, y0 + s - 1, d.bg_upper[pass]);
        last_y1 = y0 + s - 1;
      }
      if (last_y1 < d.lasty) {
        d.pxlclassify_scanbox(x0, x0 + s - 1, d.lasty - s + 1, d.lasty, d.bg_upper[pass]);
      }
    };
    int last_x1 = d.firstx - 1;
    for (int x0 = d.firstx; x0 <= d.lastx - s + 1; x0 += s - 2) {
      column(x0);
      last_x1 = x0 + s - 1;
    }
    if (last_x1 < d.lastx) column(d.lastx - s + 1);
  }
  for (int x = 0; x < d.width; ++x) {
    for (int y = 0; y < d.height; ++y) {
      if (d.masked(x, y)) d.signalheight[x][y] = 0.0;
    }
  }
}

// The number of columns whose heights differ in any bit.
int differing_columns(const Kelvo::diffimage& a, const Kelvo::diffimage& b) {
  int differing = 0;
  for (int x = 0; x < a.width; ++x) {
    differing += std::memcmp(a.signalheight[x].data(), b.signalheight[x].data(),
                             sizeof(double) * static_cast<std::size_t>(a.height)) != 0;
  }
  return differing;
}

// Sparse background makes boxes grow far: with one pixel in 64 qualifying
// to the whole image, with one in 24 to windows of every size (also with a
// height of whole bands of 32 rows, where the last row's band holds no row,
// and with a last band of 24 rows, which a window edge reads from its top,
// with masked pixels whose values would qualify, with values up to 15
// million, whose window sums round, and with values too large for integer
// sums). The whole-pass classification, which counts and sums such windows
// through bands of rows kept current box by box, must give the very bits
// that box-by-box classification with plain window scans gives, with
// four-lane vectors and without.
class SparseBackground : public ::testing::TestWithParam<std::tuple<int, int, bool, int>> {};

TEST_P(SparseBackground, MatchesBoxByBoxScans) {
  const int w = 420, h = std::get<1>(GetParam());
  std::vector<int> pixels(static_cast<std::size_t>(w) * h, 0);
  std::uint32_t state = 7;
  const int density = std::get<0>(GetParam());
  const int scale = std::get<3>(GetParam());
  for (int& v : pixels) {
    state = state * 1664525u + 1013904223u;
    if ((state >> 24) % density == 0) v = (1 + static_cast<int>((state >> 8) % 5000)) * scale;
  }
  std::vector<std::uint8_t> mask(pixels.size(), 0);
  if (std::get<2>(GetParam())) {
    // Any non-zero byte masks: every single bit in turn.
    for (std::size_t i = 0; i < mask.size(); i += 5) mask[i] = std::uint8_t(1u << (i / 5 % 8));
  }
  Kelvo::diffimage whole, narrow, boxwise;
  narrow.wide_vectors = false;
  for (Kelvo::diffimage* d : {&whole, &narrow, &boxwise}) {
    d->set_imageheader(0.1, 100, 1, 0, 1, 21.05, 20.05);
    d->set_imagedata(pixels.data(), w, h, mask.data());
    d->underload = 0;
    if (scale > 1) d->overload = 2100000000;
  }
  whole.pxlclassify();
  narrow.pxlclassify();
  classify_box_by_box(boxwise);
  EXPECT_EQ(differing_columns(whole, boxwise), 0);
  EXPECT_EQ(differing_columns(narrow, boxwise), 0);
  EXPECT_NE(whole.signalheight[100][101], 0.0);  // an unmasked pixel
}

INSTANTIATE_TEST_SUITE_P(
    PxlClassify, SparseBackground,
    ::testing::Values(std::make_tuple(64, 400, false, 1), std::make_tuple(24, 400, false, 1),
                      std::make_tuple(24, 416, false, 1), std::make_tuple(24, 440, false, 1),
                      std::make_tuple(24, 400, true, 1), std::make_tuple(24, 400, false, 2999),
                      std::make_tuple(24, 400, false, 400000)));

// A frame of a photon-counting detector from the generator (most pixels 0 to
// 5 counts, an underload of 3): almost every box grows far, and the heights
// the boxes write flip pixels in and out of the background in every band.
TEST(PxlClassify, LowCountFrameMatchesBoxByBoxScans) {
  diffgen::pattern p;
  p.nslow = p.nfast = 400;
  p.distance = 30.0;
  p.seed = 11;
  diffgen::make_low_count(p);
  const diffgen::image frame = diffgen::make_pattern(p);
  Kelvo::diffimage whole, narrow, boxwise;
  narrow.wide_vectors = false;
  for (Kelvo::diffimage* d : {&whole, &narrow, &boxwise}) {
    d->set_imageheader(p.pixel_size, p.distance, p.wavelength, 0, 1, 20.0, 20.0);
    d->set_imagedata(frame.pixels.data(), frame.nslow, frame.nfast);
  }
  ASSERT_GT(whole.underload, 0);
  whole.pxlclassify();
  narrow.pxlclassify();
  classify_box_by_box(boxwise);
  EXPECT_EQ(differing_columns(whole, boxwise), 0);
  EXPECT_EQ(differing_columns(narrow, boxwise), 0);
}

// Boxes whose every window lacks background keep their heights, and the
// next pass starts from the bits the boxes of this pass took for it. One
// pixel in 24 has a value above the underload, so windows grow far in every
// pass. In the left part of a wide image every height lies between the
// first pass's bound (1.5) and the second's (2.0): the boxes there find no
// background in the first pass, and their pixels qualify in the second.
TEST(PxlClassify, BoxesWithoutBackgroundPassTheirBitsOn) {
  const int w = 600, h = 160;
  std::vector<int> pixels(static_cast<std::size_t>(w) * h);
  std::uint32_t state = 3;
  for (int& v : pixels) {
    state = state * 1664525u + 1013904223u;
    v = (state >> 24) % 24 == 0 ? 5 + static_cast<int>((state >> 8) % 11) : 0;
  }
  Kelvo::diffimage whole, narrow, boxwise;
  narrow.wide_vectors = false;
  for (Kelvo::diffimage* d : {&whole, &narrow, &boxwise}) {
    d->set_imageheader(0.1, 100, 1, 0, 1, 30.0, 8.0);
    d->set_imagedata(pixels.data(), w, h);
    d->underload = 0;
    d->imgmargin = 0;
    d->firstx = d->firsty = 0;
    d->lastx = w - 1;
    d->lasty = h - 1;
    for (int pass = 0; pass < 3; ++pass) d->scanbox_size[pass] = 21;
    for (int x = 0; x < w / 2; ++x)
      std::fill(d->signalheight[x].begin(), d->signalheight[x].end(), 1.7);
  }
  whole.pxlclassify();
  narrow.pxlclassify();
  classify_box_by_box(boxwise);
  EXPECT_EQ(differing_columns(whole, boxwise), 0);
  EXPECT_EQ(differing_columns(narrow, boxwise), 0);
  EXPECT_NE(whole.signalheight[10][10], 1.7);  // the second pass found background there
}

}  // namespace

namespace {

// The literal summation of a box, x outer and y inner in doubles, then mean,
// variance, sd, reciprocal and (value - mean) * f, over the pixels that
// qualify by value and by height (bound 1.5).
struct ordered_box {
  double sum = 0.0, sum_sq = 0.0;
  std::int64_t exact_sum_sq = 0;  // the same squares in integers, for the edge cases
  int n = 0;
};

ordered_box ordered_summation(const diffimage& d, rect box) {
  ordered_box o;
  for (int x = box.x0; x <= box.x1; ++x)
    for (int y = box.y0; y <= box.y1; ++y) {
      const int v = d.pixelvalue[x][y];
      if (1.5 > d.signalheight[x][y] && d.underload < v && v < d.overload) {
        ++o.n;
        o.sum += v;
        o.sum_sq += static_cast<double>(v) * v;
        o.exact_sum_sq += static_cast<std::int64_t>(v) * v;
      }
    }
  return o;
}

void expect_ordered_heights(diffimage& d, rect box) {
  const ordered_box o = ordered_summation(d, box);
  const double mean = o.sum / o.n;
  const double f = 1.0 / std::sqrt(o.sum_sq / o.n - mean * mean);
  d.pxlclassify_scanbox(box.x0, box.x1, box.y0, box.y1, 1.5);
  for (int x = box.x0; x <= box.x1; ++x)
    for (int y = box.y0; y <= box.y1; ++y)
      ASSERT_EQ(d.signalheight[x][y], (d.pixelvalue[x][y] - mean) * f) << x << ", " << y;
}

// The box statistics must be bit for bit those of the literal summation.
// 16-bit values take an integer route; larger values round in the double
// sums, where only the ordered summation gives the bits. With an overload of
// 2^25 the sums of a column go in blocks of 8 rows (values up to 2^25 - 1
// have squares up to 2^50); one value of 16 million among small ones keeps
// them exact.
TEST(PxlClassify, BoxHeightsAreBitIdenticalToTheOrderedSummation) {
  const struct {
    const char* name;
    int overload;
    int top;    // values from 0 to top
    int spike;  // a value at (50, 60) when not 0
  } cases[] = {
      {"16-bit values", 65535, 65534, 0},
      {"values up to 3 million: rounded sums", 1 << 22, 3000000, 0},
      {"one value of 16 million: sums in blocks of rows", 1 << 25, 1000, 16000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diffimage d;
    std::uint32_t state = 12345;
    auto next = [&state]() {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    load(d, 120, 110, [&](int, int) { return static_cast<int>(next() % (c.top + 1u)); });
    if (c.spike != 0) d.pixelvalue[50][60] = c.spike;
    d.overload = c.overload;
    d.underload = 10;              // values 0 .. 10 stay out of the statistics
    d.signalheight[30][40] = 2.0;  // out by its height
    expect_ordered_heights(d, {7, 107, 3, 103});
  }
}

// Integer sums stand for the ordered double sums exactly while the squares
// total at most 2^53, whatever the signs. Boxes of values of alternating sign
// whose squares total exactly 2^53 (128 values of 2^23), as close below 2^53
// as values near 9.5 million come, and 1.2 times 2^53, where the double sums
// round (the test checks that they do) and only the ordered summation gives
// the bits.
TEST(PxlClassify, IntegerSumsEqualOrderedSumsUpToTwoToThe53) {
  constexpr std::int64_t limit = std::int64_t{1} << 53;
  enum class total { exactly_limit, just_below, above };
  const struct {
    const char* name;
    total kind;
  } cases[] = {
      {"squares total exactly 2^53", total::exactly_limit},
      {"squares total just below 2^53", total::just_below},
      {"squares total 1.2 x 2^53", total::above},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> values;
    int box_h = 10;
    if (c.kind == total::exactly_limit) {
      box_h = 8;
      for (int i = 0; i < 128; ++i) values.push_back(i % 2 == 0 ? 1 << 23 : -(1 << 23));
    } else {
      // 99 odd values of alternating sign; the last one fixes the total.
      std::int64_t sum_sq = 0;
      const double scale = c.kind == total::above ? 1.1 : 0.99;
      const auto base = static_cast<std::int64_t>(scale * std::sqrt(limit / 100.0)) | 1;
      for (int i = 0; i < 99; ++i) {
        const std::int64_t v = base + 2 * i;
        values.push_back(i % 2 == 0 ? v : -v);
        sum_sq += v * v;
      }
      std::int64_t last = base;
      if (c.kind == total::just_below) {
        last = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit - sum_sq)));
        while (last * last > limit - sum_sq) --last;
        while ((last + 1) * (last + 1) <= limit - sum_sq) ++last;
      }
      values.push_back(-last);
    }
    const int box_w = static_cast<int>(values.size()) / box_h;
    diffimage d;
    load(d, box_w + 2, box_h + 2, [&](int x, int y) {
      const bool inside = x >= 1 && x <= box_w && y >= 1 && y <= box_h;
      return inside ? static_cast<int>(values[(x - 1) * box_h + (y - 1)]) : 0;
    });
    d.underload = -20000000;
    d.overload = 20000000;
    const rect box{1, box_w, 1, box_h};
    const ordered_box o = ordered_summation(d, box);
    ASSERT_EQ(o.n, static_cast<int>(values.size()));
    switch (c.kind) {
      case total::exactly_limit:
        ASSERT_EQ(o.exact_sum_sq, limit);
        break;
      case total::just_below:
        ASSERT_LE(o.exact_sum_sq, limit);
        ASSERT_GT(o.exact_sum_sq, limit - 40000000);  // within two values of it
        break;
      case total::above:
        ASSERT_GT(o.exact_sum_sq, limit);
        EXPECT_NE(o.sum_sq, static_cast<double>(o.exact_sum_sq));
        break;
    }
    expect_ordered_heights(d, box);
  }
}

}  // namespace

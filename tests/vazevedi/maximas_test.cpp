// Local maxima: the tests in their order, the neighbour count against the
// smallest spot area, overloaded pixels, the scanned rectangle and the order
// of the list.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vazevedi/diffimage.h"

namespace {

using Kelvo::diffimage;

// A 40 x 40 image of value 10 with a margin of 2: the scan area is 2..37 and
// the scanned pixels 3..36 in each direction.
void load(diffimage& d) {
  std::vector<int> pixels(40 * 40, 10);
  d.imgmargin = 2;
  d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 2.0, 2.0);
  d.set_imagedata(pixels.data(), 40, 40);
}

void set(diffimage& d, int x, int y, int value, double height) {
  d.pixelvalue[x][y] = value;
  d.signalheight[x][y] = height;
}

const std::pair<int, int> neighbours[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                           {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

std::vector<std::pair<int, int>> positions(const diffimage& d) {
  std::vector<std::pair<int, int>> out;
  for (const Kelvo::point& p : d.maximas) out.emplace_back(p.x, p.y);
  return out;
}

// A peak of 100 at (20, 20) whose first `diffracting` neighbours lie above
// diffr_lower and the rest exactly at it (which does not count).
TEST(Maxima, DiffractingNeighboursAgainstSpotArea) {
  struct row {
    int spotarea_min, diffracting;
    bool maximum;
  };
  const row rows[] = {{5, 4, true}, {5, 3, false}, {9, 4, true},      {9, 3, false},
                      {3, 2, true}, {3, 1, false}, {2, 1, true},      {2, 0, false},
                      {1, 0, true}, {0, 0, true},  {INT_MIN, 0, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "spotarea_min " << r.spotarea_min << ", " << r.diffracting
                                    << " diffracting neighbours");
    diffimage d;
    d.spotarea_min = r.spotarea_min;
    load(d);
    set(d, 20, 20, 100, 10.0);
    for (int i = 0; i < 8; ++i)
      set(d, 20 + neighbours[i].first, 20 + neighbours[i].second, 50,
          i < r.diffracting ? 3.5 + 1e-9 : 3.5);
    d.search_maximas();
    if (!r.maximum) {
      EXPECT_TRUE(d.maximas.empty());
      continue;
    }
    ASSERT_EQ(d.maximas.size(), 1u);
    const Kelvo::point& p = d.maximas.front();
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 20);
    EXPECT_EQ(p.value, 100);
    EXPECT_EQ(p.sig, 10.0);
  }
}

// With all eight neighbours diffracting: the pixel's own height must exceed
// diffr_lower, and no neighbour may be higher; equal ones are fine.
TEST(Maxima, HeightAndNeighbourValues) {
  for (int higher = -1; higher < 8; ++higher) {
    for (double height : {10.0, 3.5, std::nan("")}) {
      for (int neighbour_value : {50, 100}) {
        SCOPED_TRACE(testing::Message() << "higher neighbour " << higher << ", height " << height
                                        << ", neighbours " << neighbour_value);
        diffimage d;
        load(d);
        set(d, 20, 20, 100, height);
        for (int i = 0; i < 8; ++i)
          set(d, 20 + neighbours[i].first, 20 + neighbours[i].second,
              i == higher ? 101 : neighbour_value, 3.0 + (i == higher ? 0 : 1));
        d.search_maximas();
        bool found = false;
        for (const Kelvo::point& p : d.maximas) found = found || (p.x == 20 && p.y == 20);
        // A higher neighbour still leaves 7 diffracting ones: its value decides.
        EXPECT_EQ(found, height == 10.0 && higher < 0);
      }
    }
  }
}

// Two equal adjacent pixels both pass: a flat top gives two maxima.
TEST(Maxima, FlatTopGivesTwoMaxima) {
  diffimage d;
  load(d);
  for (int x = 19; x <= 22; ++x)
    for (int y = 19; y <= 21; ++y) set(d, x, y, 50, 5.0);
  set(d, 20, 20, 100, 9.0);
  set(d, 21, 20, 100, 9.5);
  d.search_maximas();
  const std::vector<std::pair<int, int>> expected = {{21, 20}, {20, 20}};
  EXPECT_EQ(positions(d), expected);
}

// Overloaded pixels are maxima whatever their height and neighbours, but only
// inside the scanned rectangle; the list runs opposite to the scan.
TEST(Maxima, OverloadedPixelsAndScanOrder) {
  diffimage d;
  load(d);
  // Scanned: x and y from 3 to 36.
  const std::pair<int, int> overloaded[] = {{10, 5},  {10, 7}, {11, 3},  {3, 36}, {36, 36}, {2, 10},
                                            {37, 10}, {10, 2}, {10, 37}, {0, 0},  {39, 20}};
  for (const auto& o : overloaded) set(d, o.first, o.second, 65535, -2.0);
  set(d, 10, 6, 70000, -1.0);  // higher, and overloaded too
  d.search_maximas();
  const std::vector<std::pair<int, int>> expected = {{36, 36}, {11, 3}, {10, 7},
                                                     {10, 6},  {10, 5}, {3, 36}};
  EXPECT_EQ(positions(d), expected);
  EXPECT_EQ(d.maximas.front().value, 65535);
  EXPECT_EQ(d.maximas.front().sig, -2.0);
}

// Diffracting pixels at the edges of the scan area are never maxima.
TEST(Maxima, ScanAreaEdgesAreNeverMaxima) {
  const std::pair<int, int> edges[] = {{2, 20}, {37, 20}, {20, 2}, {20, 37}, {2, 2}};
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << e.first << ", " << e.second);
    diffimage d;
    d.spotarea_min = 1;
    load(d);
    set(d, e.first, e.second, 100, 10.0);
    d.search_maximas();
    EXPECT_TRUE(d.maximas.empty());
  }
}

// The rows that can be maxima found four at a time and one at a time give
// the same list: columns of several blocks of 64 rows and a ragged end,
// heights at, above and below diffr_lower and not a number, overloaded
// pixels, with a mask and without.
TEST(Maxima, WideAndNarrowRowSearchesAgree) {
  const int w = 61, h = 203;
  std::vector<int> pixels(static_cast<std::size_t>(w) * h);
  std::vector<double> heights(pixels.size());
  std::vector<std::uint8_t> mask(pixels.size(), 0);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t r = state >> 8;
    pixels[i] = r % 97 == 0 ? 65535 : static_cast<int>(r % 50);
    const double choices[] = {3.5, 3.6, 10.0, -1.0, 0.0, std::numeric_limits<double>::quiet_NaN()};
    heights[i] = choices[(r >> 8) % 6];
    mask[i] = (r >> 12) % 11 == 0;
  }
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "unmasked");
    std::vector<std::pair<int, int>> found[2];
    for (int wide = 0; wide < 2; ++wide) {
      diffimage d;
      d.imgmargin = 2;
      d.spotarea_min = 3;
      d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 2.0, 2.0);
      d.set_imagedata(pixels.data(), w, h, masked ? mask.data() : nullptr);
      d.wide_vectors = wide == 1;
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
          d.signalheight[x][y] = heights[static_cast<std::size_t>(x) * h + y];
      d.search_maximas();
      found[wide] = positions(d);
    }
    EXPECT_GT(found[1].size(), 100u);
    EXPECT_EQ(found[0], found[1]);
  }
}

}  // namespace

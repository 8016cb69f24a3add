// Ice-ring detection and the on-ice test.
//
// Most cases use a scan area one pixel wide: a 41 x 1240 image (scan area
// x = 20, y = 20..1219) with the beam at (20, 19), pixel size 1 mm at 1000 mm,
// wavelength 1 Å and the search starting at the beam (resolution 1e9 gives
// radius 0). The sampled pixels are y = 20 + 3j at radius 1 + 3j; the farthest
// corner is 1200 pixels away. With rings 120 pixels wide, ring k holds exactly
// the 40 samples j = 40k .. 40k + 39; with 117 pixels every ring holds 39.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "vazevedi/diffimage.h"

namespace {

using Kelvo::diffimage;

constexpr int beam_x = 20;
constexpr int beam_y = 19;

void load_column(diffimage& d, int ring_width, int height = 1240) {
  std::vector<int> pixels(static_cast<std::size_t>(41) * height, 100);
  d.set_imageheader(1.0, 1000.0, 1.0, 0.0, 1.0, beam_x, beam_y);
  d.set_imagedata(pixels.data(), 41, height);
  d.icering_width = ring_width;
  d.icering_resol_hi = 1e9;
}

// Resolution at radius r by the scattering angle: tan 2theta = r / 1000.
double resolution_at(double r) { return 1.0 / (2.0 * std::sin(std::atan(r / 1000.0) / 2.0)); }

// Signal heights of a 40-value ring by rank in its sorted list: ranks 0..7
// are -1, 8..17 the strength s, 18 the 45 % value p45, 19..31 p45 + 0.25,
// 32 the 80 % value p80 and 33..39 p80 + 1 (so -1 <= s <= p45 and
// p45 + 0.25 <= p80). A selection at a neighbouring rank would see another
// value.
struct ring_values {
  double strength, p45, p80;
  double at_rank(int rank) const {
    if (rank < 8) return -1.0;
    if (rank < 18) return strength;
    if (rank == 18) return p45;
    if (rank < 32) return p45 + 0.25;
    if (rank == 32) return p80;
    return p80 + 1.0;
  }
};

const ring_values accepted{0.1, 0.5, 1.5};
const ring_values rejected{0.0, 0.0, 0.0};

// Writes ring k's heights in a scrambled order (rank 7 * index mod 40), so
// that the selections have work to do.
void set_rings(diffimage& d, const std::function<ring_values(int)>& ring) {
  for (int j = 0; j < 400; ++j) {
    const int k = j / 40;
    const int rank = (j % 40) * 7 % 40;
    d.signalheight[beam_x][20 + 3 * j] = ring(k).at_rank(rank);
  }
}

TEST(IceRings, PercentileCutoffsAcceptEquality) {
  struct row {
    const char* name;
    ring_values values;
    bool accept;
  };
  const row rows[] = {
      {"both values exactly at their cutoffs", {-0.5, 0.0, 1.5}, true},
      {"45 % value just below 0", {-0.5, -1e-9, 1.5}, false},
      {"80 % value just below 1.5", {-0.5, 0.0, 1.5 - 1e-9}, false},
      {"both well above", {0.3, 0.5, 2.0}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    load_column(d, 120);
    set_rings(d, [&](int k) { return k == 3 ? r.values : rejected; });
    d.search_icerings();
    if (!r.accept) {
      EXPECT_TRUE(d.icerings.empty());
      continue;
    }
    ASSERT_EQ(d.icerings.size(), 1u);
    EXPECT_EQ(d.icerings[0].innerr2, 360.0 * 360.0);
    EXPECT_EQ(d.icerings[0].outerr2, 480.0 * 480.0);
    EXPECT_EQ(d.icerings[0].strength, r.values.strength);
  }
}

TEST(IceRings, AdjacentRingsMerge) {
  struct record {
    double r_in, r_out, strength;
  };
  struct row {
    const char* name;
    std::vector<std::pair<int, double>> accepted_rings;  // ring, strength
    std::vector<record> expected;
  };
  const row rows[] = {
      {"7 and 8 merge", {{7, 0.1}, {8, 0.3}}, {{840, 1080, 0.3}}},
      {"7 and 9 stay apart", {{7, 0.3}, {9, 0.1}}, {{840, 960, 0.3}, {1080, 1200, 0.1}}},
      {"ring 0 starts a record; three in a row",
       {{0, 0.2}, {1, -0.5}, {2, 0.1}, {5, 0.0}},
       {{0, 360, 0.2}, {600, 720, 0.0}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    load_column(d, 120);
    set_rings(d, [&](int k) {
      for (const auto& a : r.accepted_rings)
        if (a.first == k) return ring_values{a.second, 0.5, 1.5};
      return rejected;
    });
    d.search_icerings();
    ASSERT_EQ(d.icerings.size(), r.expected.size());
    for (std::size_t i = 0; i < r.expected.size(); ++i) {
      const Kelvo::icering& got = d.icerings[i];
      const record& want = r.expected[i];
      EXPECT_EQ(got.innerr2, want.r_in * want.r_in);
      EXPECT_EQ(got.outerr2, want.r_out * want.r_out);
      EXPECT_NEAR(got.lowerresol, resolution_at(want.r_out), 1e-9);
      if (want.r_in > 0)
        EXPECT_NEAR(got.upperresol, resolution_at(want.r_in), 1e-9);
      else
        EXPECT_EQ(got.upperresol, 1e9);
      EXPECT_EQ(got.strength, want.strength);
    }
  }
}

// 39 sampled values never make a ring, 40 are tested. A pixel exactly at
// rmax is not sampled: with the scan area ending at y = 1217, rmax is 1198,
// the sample at y = 1217 drops out and ring 9 keeps 39 values.
TEST(IceRings, RingsNeedFortyValues) {
  struct row {
    const char* name;
    int width, height;
    double expected_outer;  // 0: no record
  };
  const row rows[] = {
      {"39 values per ring", 117, 1240, 0},
      {"40 values per ring", 120, 1240, 1200},
      {"sample at rmax left out", 120, 1238, 1080},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    load_column(d, r.width, r.height);
    for (int y = 0; y < r.height; ++y) d.signalheight[beam_x][y] = 5.0;
    d.search_icerings();
    if (r.expected_outer == 0) {
      EXPECT_TRUE(d.icerings.empty());
      continue;
    }
    ASSERT_EQ(d.icerings.size(), 1u);
    EXPECT_EQ(d.icerings[0].innerr2, 0.0);
    EXPECT_EQ(d.icerings[0].outerr2, r.expected_outer * r.expected_outer);
    EXPECT_EQ(d.icerings[0].strength, 5.0);
  }
}

TEST(IceRings, PixelIsOnIceWithinBothBounds) {
  diffimage d;
  load_column(d, 120);
  EXPECT_FALSE(d.pixelisonice(beam_x, beam_y + 900));  // no ring yet
  set_rings(d, [](int k) { return k == 7 || k == 8 ? accepted : rejected; });
  d.search_icerings();
  ASSERT_EQ(d.icerings.size(), 1u);  // radii 840 to 1080
  struct row {
    int dx, dy;
    bool on_ice;
  };
  const row rows[] = {{0, 840, true},   {0, 1080, true},  {0, 839, false},  {0, 1081, false},
                      {0, 0, false},    {0, 960, true},   {600, 720, true}, {-840, 0, true},
                      {648, 864, true}, {700, 900, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "offset (" << r.dx << ", " << r.dy << ")");
    EXPECT_EQ(d.pixelisonice(beam_x + r.dx, beam_y + r.dy), r.on_ice);
  }
}

// The worked example: 2048 x 2048, 0.1 mm pixels at 100 mm, 1 Å, beam at
// pixel (1024, 1024). Ring 0 runs from 8.0 Å (125.74 pixels) to 7.756 Å.
TEST(IceRings, FirstRingOfAFullSizeImage) {
  const int n = 2048;
  std::vector<int> pixels(static_cast<std::size_t>(n) * n, 100);
  diffimage d;
  d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 102.45, 102.45);
  d.set_imagedata(pixels.data(), n, n);
  ASSERT_EQ(d.beam_xpx, 1024);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      const double r = std::hypot(x - 1024.0, y - 1024.0);
      if (r >= 126.0 && r <= 129.5) d.signalheight[x][y] = 2.0;
    }
  d.search_icerings();
  ASSERT_EQ(d.icerings.size(), 1u);
  const double rmin = 1000.0 * std::tan(2.0 * std::asin(1.0 / 16.0));  // 8 Å
  EXPECT_NEAR(std::sqrt(d.icerings[0].innerr2), rmin, 1e-9);
  EXPECT_NEAR(std::sqrt(d.icerings[0].outerr2), rmin + 4.0, 1e-9);
  EXPECT_NEAR(d.icerings[0].upperresol, 8.0, 1e-9);
  EXPECT_NEAR(d.icerings[0].lowerresol, 7.7563, 1e-4);
  EXPECT_EQ(d.icerings[0].strength, 2.0);
  EXPECT_TRUE(d.pixelisonice(1024 + 127, 1024));
  EXPECT_FALSE(d.pixelisonice(1024 + 125, 1024));
}

// A beam a million pixels away: rings are found where the scan area is, and
// nothing overflows. With the whole scan area inside the inner radius there
// is no ring to search.
TEST(IceRings, BeamFarOutsideTheImage) {
  std::vector<int> pixels(static_cast<std::size_t>(141) * 141, 100);
  diffimage d;
  // pxldist2 = 1e-14: the search would reach 1.7e7 pixels out.
  d.set_imageheader(0.001, 10000.0, 1.0, 0.0, 1.0, 1000.0, 0.07);
  d.set_imagedata(pixels.data(), 141, 141);
  d.icering_resol_hi = 1e9;
  for (auto& column : d.signalheight) std::fill(column.begin(), column.end(), 5.0);
  d.search_icerings();
  ASSERT_FALSE(d.icerings.empty());
  const double far = 1e6 - 200;
  EXPECT_GT(d.icerings.front().innerr2, far * far);
  bool some_on_ice = false;
  for (int x = 20; x <= 120; ++x) some_on_ice = some_on_ice || d.pixelisonice(x, 70);
  EXPECT_TRUE(some_on_ice);

  diffimage inside;
  inside.set_imageheader(0.001, 10000.0, 1.0, 0.0, 1.0, 1000.0, 0.07);
  inside.set_imagedata(pixels.data(), 141, 141);  // 8 Å lies 1.26e6 pixels out
  for (auto& column : inside.signalheight) std::fill(column.begin(), column.end(), 5.0);
  inside.search_icerings();
  EXPECT_TRUE(inside.icerings.empty());
  EXPECT_FALSE(inside.pixelisonice(70, 70));
}

// Heights that are not numbers break the order a selection relies on, so
// that its answer depends on how the selection before left the list: each
// percentile is then selected from the whole list in turn, as the rings
// found without such heights are. Ring 3 holds 40 values in sample order;
// the expected verdict comes from those selections on a copy.
TEST(IceRings, HeightsThatAreNoNumbersAreSelectedInTurn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    std::vector<double> values;  // 40, in sample order
  };
  std::vector<double> ramp(40), scattered(40), low_nans(40);
  for (int j = 0; j < 40; ++j) {
    ramp[j] = j % 5 == 0 ? nan : 0.1 * (j % 13) - 0.4;
    scattered[j] = j % 3 == 1 ? nan : 2.0 - 0.1 * ((j * 7) % 40);
    low_nans[j] = j < 12 ? nan : 1.6 + 0.01 * ((j * 11) % 40);
  }
  const row rows[] = {{"every fifth value", ramp},
                      {"every third value", scattered},
                      {"the first twelve", low_nans}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    diffimage d;
    load_column(d, 120);
    set_rings(d, [](int) { return rejected; });
    for (int j = 0; j < 40; ++j) d.signalheight[beam_x][20 + 3 * (120 + j)] = r.values[j];

    std::vector<double> list = r.values;
    auto select = [&list](std::size_t i) {
      std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list.end());
      return list[i];
    };
    const bool accept = !(0.0 > select(18)) && !(1.5 > select(32));
    d.search_icerings();
    ASSERT_EQ(d.icerings.size(), accept ? 1u : 0u);
    if (accept) {
      const double strength = select(8);
      EXPECT_TRUE(std::isnan(strength) ? std::isnan(d.icerings[0].strength)
                                       : d.icerings[0].strength == strength);
    }
  }
}

// The sampling in four-lane vectors and one pixel at a time find the same
// rings, bit for bit: beams inside, at the edge of and outside the image,
// rings of one to five pixels, masked pixels, and heights raised on some
// rings so that records are made and merged.
TEST(IceRings, WideAndNarrowSamplingAgree) {
  // The scan area's far corners are sampled (lie on the sampling grid) and so
  // is the centre beam's own pixel: radii exactly at rmax and at rmin = 0.
  const int w = 284, h = 302;
  struct row {
    const char* name;
    double beam_x_mm, beam_y_mm;
    int ring_width;
    bool masked;
  };
  const row rows[] = {
      {"beam at the centre, rings of 4", 14.05, 14.95, 4, false},
      {"beam at a corner, rings of 1", 0.0, 0.0, 1, false},
      {"beam off the image, rings of 5", -3.3, 40.0, 5, false},
      {"beam off the pixel grid, masked pixels", 13.37, 9.91, 3, true},
  };
  std::vector<int> pixels(static_cast<std::size_t>(w) * h, 100);
  std::vector<std::uint8_t> mask(pixels.size(), 0);
  for (std::size_t i = 0; i < mask.size(); i += 7) mask[i] = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Kelvo::icering> found[2];
    for (int wide = 0; wide < 2; ++wide) {
      diffimage d;
      d.set_imageheader(0.1, 30.0, 1.0, 0.0, 1.0, r.beam_x_mm, r.beam_y_mm);
      d.set_imagedata(pixels.data(), w, h, r.masked ? mask.data() : nullptr);
      d.wide_vectors = wide == 1;
      d.icering_width = r.ring_width;
      d.icering_resol_hi = 1e9;
      std::uint32_t state = 12345;
      for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
          state = state * 1664525u + 1013904223u;
          const double noise = static_cast<double>(state >> 8) / (1 << 24) - 0.5;
          const double radius = std::hypot(x - d.beam_xpx, y - d.beam_ypx);
          const bool raised = static_cast<int>(radius) % 40 < 9;
          d.signalheight[x][y] = (raised ? 2.0 : 0.0) + noise;
        }
      }
      d.search_icerings();
      found[wide] = d.icerings;
    }
    ASSERT_EQ(found[0].size(), found[1].size());
    EXPECT_FALSE(found[1].empty());
    for (std::size_t i = 0; i < found[0].size(); ++i) {
      EXPECT_EQ(found[0][i].innerr2, found[1][i].innerr2);
      EXPECT_EQ(found[0][i].outerr2, found[1][i].outerr2);
      EXPECT_EQ(found[0][i].strength, found[1][i].strength);
    }
  }
}

}  // namespace

// Spot search on hand-made signal-height maps: growth order, seeding,
// acceptance, ice-ring rejection, peak and radii, and very large regions.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <list>
#include <random>
#include <set>
#include <vector>

#include "region_fixture.h"
#include "vazevedi/diffimage.h"

namespace {

using region_fixture::positions;
using region_fixture::xy;

constexpr double high_signal = 10.0;

void raise(Kelvo::diffimage& img, const std::vector<xy>& pixels, double sig = high_signal) {
  for (const xy& p : pixels) img.signalheight[p.first][p.second] = sig;
}

std::vector<xy> block(int x0, int x1, int y0, int y1) {
  std::vector<xy> out;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) out.emplace_back(x, y);
  return out;
}

void add_maximum(Kelvo::diffimage& img, int x, int y) {
  img.maximas.emplace_back(x, y, img.pixelvalue[x][y], img.signalheight[x][y]);
}

// Straightforward recursive growth, the reference for the order of both lists.
struct recursive_reference {
  const Kelvo::diffimage& img;
  std::set<xy>& visited;
  std::list<xy> body, border;

  void grow(int x, int y) {
    if (x < img.firstx || x > img.lastx || y < img.firsty || y > img.lasty) return;
    if (!visited.insert({x, y}).second) return;
    if (img.signalheight[x][y] <= img.diffr_lower) {
      border.push_front({x, y});
      return;
    }
    body.push_front({x, y});
    grow(x - 1, y - 1); grow(x, y - 1); grow(x + 1, y - 1);
    grow(x - 1, y);                     grow(x + 1, y);
    grow(x - 1, y + 1); grow(x, y + 1); grow(x + 1, y + 1);
  }
};

TEST(SpotGrowth, ListsRunOppositeToTheDepthFirstVisit) {
  // Orders traced by hand: neighbours are tried row y-1, then y, then y+1,
  // each from left to right, and both lists take new pixels at the front.
  struct row {
    const char* name;
    std::vector<xy> body;
    xy seed;
    std::vector<xy> body_order;
    std::vector<xy> border_order;
  } rows[] = {
      {"three-pixel corner", {{5, 5}, {6, 5}, {5, 6}}, {5, 5},
       {{5, 6}, {6, 5}, {5, 5}},
       {{7, 6}, {6, 7}, {5, 7}, {4, 7}, {6, 6}, {4, 6}, {7, 5}, {7, 4}, {4, 5}, {6, 4},
        {5, 4}, {4, 4}}},
      {"3x3 block from its centre", block(5, 7, 5, 7), {6, 6},
       {{7, 7}, {5, 7}, {5, 6}, {6, 7}, {7, 6}, {7, 5}, {6, 5}, {5, 5}, {6, 6}},
       {{8, 8}, {7, 8}, {8, 7}, {6, 8}, {5, 8}, {4, 8}, {4, 7}, {4, 6}, {8, 6}, {8, 5},
        {8, 4}, {7, 4}, {4, 5}, {6, 4}, {5, 4}, {4, 4}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    region_fixture::make_blank(img, 16, 16, 2);
    raise(img, r.body);
    Kelvo::spot s;
    Kelvo::visitmap visited(img.width, img.height);
    img.search_border_spot(r.seed.first, r.seed.second, s, visited);
    EXPECT_EQ(positions(s.bodypixels), r.body_order);
    EXPECT_EQ(positions(s.borderpixels), r.border_order);
  }
}

TEST(SpotGrowth, MatchesRecursiveWalkOnRandomFields) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Kelvo::diffimage img;
    region_fixture::make_blank(img, 48, 40, 3);
    std::bernoulli_distribution diffracting(0.3 + 0.02 * trial);
    std::uniform_int_distribution<int> value(0, 1000);
    for (int x = 0; x < img.width; ++x)
      for (int y = 0; y < img.height; ++y) {
        img.signalheight[x][y] = diffracting(rng) ? 4.0 + x : 3.5;  // 3.5 is not above
        img.pixelvalue[x][y] = value(rng);
      }

    Kelvo::visitmap visited(img.width, img.height);
    std::set<xy> reference_visited;
    for (int seed = 0; seed < 6; ++seed) {
      const int x = 3 + (seed * 7) % 42, y = 3 + (seed * 11) % 34;
      Kelvo::spot s;
      img.search_border_spot(x, y, s, visited);
      recursive_reference ref{img, reference_visited, {}, {}};
      ref.grow(x, y);
      ASSERT_EQ(positions(s.bodypixels), std::vector<xy>(ref.body.begin(), ref.body.end()));
      ASSERT_EQ(positions(s.borderpixels),
                std::vector<xy>(ref.border.begin(), ref.border.end()));
      for (const Kelvo::point& p : s.bodypixels) {
        EXPECT_EQ(p.value, img.pixelvalue[p.x][p.y]);
        EXPECT_EQ(p.sig, img.signalheight[p.x][p.y]);
      }
    }
  }
}

TEST(SpotGrowth, SignalThatIsNotANumberJoinsTheBody) {
  // Only a signal height at or below the threshold stops the growth.
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 16, 16, 2);
  raise(img, {{5, 5}});
  raise(img, {{6, 5}}, std::numeric_limits<double>::quiet_NaN());
  Kelvo::spot s;
  Kelvo::visitmap visited(img.width, img.height);
  img.search_border_spot(5, 5, s, visited);
  EXPECT_EQ(positions(s.bodypixels), (std::vector<xy>{{6, 5}, {5, 5}}));
}

// The 3x3 block of the growth test, its maxima and their values; the body
// lists them in the order (7,7), (5,5), (6,6).
TEST(SpotSeeding, MaximaInsideABodyAndThePeakRule) {
  struct row {
    const char* name;
    std::vector<xy> maxima;  // in list order; the first one seeds
    std::vector<int> values;
    std::size_t nspots;
    std::vector<xy> spot_maxima;
    xy peak;
  } rows[] = {
      {"equal values: the first in the body wins", {{6, 6}, {5, 5}, {7, 7}}, {100, 100, 100},
       1, {{7, 7}, {5, 5}, {6, 6}}, {7, 7}},
      {"a later strictly greater value replaces", {{6, 6}, {5, 5}, {7, 7}}, {100, 101, 100},
       1, {{7, 7}, {5, 5}, {6, 6}}, {5, 5}},
      {"the last one in the body, greatest", {{6, 6}, {5, 5}, {7, 7}}, {102, 101, 101},
       1, {{7, 7}, {5, 5}, {6, 6}}, {6, 6}},
      {"an overloaded maximum seeds nothing", {{7, 7}}, {65535}, 0, {}, {0, 0}},
      {"an overloaded maximum inside a spot is its peak", {{6, 6}, {7, 7}}, {100, 65535},
       1, {{7, 7}, {6, 6}}, {7, 7}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    region_fixture::make_blank(img, 16, 16, 2);
    raise(img, block(5, 7, 5, 7));
    for (std::size_t i = 0; i < r.maxima.size(); ++i) {
      img.pixelvalue[r.maxima[i].first][r.maxima[i].second] = r.values[i];
      add_maximum(img, r.maxima[i].first, r.maxima[i].second);
    }
    img.search_spots();
    ASSERT_EQ(img.spots.size(), r.nspots);
    if (r.nspots == 0) continue;
    const Kelvo::spot& s = img.spots.front();
    EXPECT_EQ(s.bodypixels.size(), 9u);
    EXPECT_EQ(positions(s.maximas), r.spot_maxima);
    EXPECT_EQ(xy(s.peak.x, s.peak.y), r.peak);
    EXPECT_EQ(s.peak.value, img.pixelvalue[r.peak.first][r.peak.second]);
    EXPECT_EQ(s.nneighbor, 0);
  }
}

TEST(SpotSeeding, AreaBoundIsInclusiveAndUnsigned) {
  struct row {
    int spotarea_min;
    std::size_t nspots;
  } rows[] = {{5, 1}, {6, 0}, {0, 1}, {1, 1}, {-1, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.spotarea_min);
    Kelvo::diffimage img;
    region_fixture::make_blank(img, 16, 16, 2);
    img.spotarea_min = r.spotarea_min;
    raise(img, block(5, 9, 5, 5));  // five pixels
    add_maximum(img, 7, 5);
    img.search_spots();
    EXPECT_EQ(img.spots.size(), r.nspots);
  }
}

TEST(SpotSeeding, RejectedRegionKeepsItsPixelsClaimed) {
  // A (four pixels, rejected) is grown first; its border row y = 6 is also
  // the border of B, which therefore keeps only the parts A did not claim.
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 16, 16, 2);
  raise(img, block(5, 8, 5, 5));   // A
  raise(img, block(5, 9, 7, 7));   // B
  add_maximum(img, 6, 5);
  add_maximum(img, 7, 5);          // inside A: seeds nothing
  add_maximum(img, 7, 7);
  img.search_spots();
  ASSERT_EQ(img.spots.size(), 1u);
  const Kelvo::spot& b = img.spots.front();
  EXPECT_EQ(b.bodypixels.size(), 5u);
  // (10,6), (4,7), (10,7) and the row y = 8 from x = 4 to 10.
  EXPECT_EQ(b.borderpixels.size(), 10u);
  EXPECT_EQ(positions(b.maximas), (std::vector<xy>{{7, 7}}));
}

TEST(SpotSeeding, BorderPixelOnAnIceRingRejectsTheSpot) {
  // Beam at (20, 20). Body: (8..12, 10). The ring is set at the resolution of
  // one pixel, whose squared radius no other pixel of the spot shares.
  struct row {
    const char* name;
    xy on_ice;
    std::size_t nspots;
  } rows[] = {
      {"border pixel (13,10) on ice", {13, 10}, 0},
      {"body pixel (10,10) on ice", {10, 10}, 1},
      {"no pixel on ice", {30, 30}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    region_fixture::make_blank(img, 40, 40, 2);
    raise(img, block(8, 12, 10, 10));
    add_maximum(img, 10, 10);
    const double d = img.xy2resol(r.on_ice.first, r.on_ice.second);
    img.icerings.push_back(Kelvo::icering{0.0, 0.0, d, d, 1.0});
    ASSERT_TRUE(img.pixelisonice(r.on_ice.first, r.on_ice.second)) << "fixture: ring misplaced";
    img.search_spots();
    EXPECT_EQ(img.spots.size(), r.nspots);
  }
}

TEST(SpotDescription, RadiiFromThePeakToBorderPixelCentres) {
  struct row {
    const char* name;
    int size, margin;
    std::vector<xy> body;
    xy seed;
    double minradius_sq, maxradius_sq;
  } rows[] = {
      // Border centres lie 0.5 or 1.5 pixels off the peak along each axis.
      {"single pixel", 20, 2, {{5, 5}}, {5, 5}, 0.5, 4.5},
      // Nearest border centre at 2.5^2 + 0.5^2 = 6.5, beyond the start value
      // of 6 (the scan-area extent, not squared), which therefore stays.
      {"5x5 in a 7x7 scan area", 7, 0, block(1, 5, 1, 5), {3, 3}, 6.0, 24.5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    region_fixture::make_blank(img, r.size, r.size, r.margin);
    img.spotarea_min = 1;
    raise(img, r.body);
    add_maximum(img, r.seed.first, r.seed.second);
    img.search_spots();
    ASSERT_EQ(img.spots.size(), 1u);
    const Kelvo::spot& s = img.spots.front();
    EXPECT_DOUBLE_EQ(s.minradius, std::sqrt(r.minradius_sq));
    EXPECT_DOUBLE_EQ(s.maxradius, std::sqrt(r.maxradius_sq));
    EXPECT_DOUBLE_EQ(s.shape, std::sqrt(r.minradius_sq / r.maxradius_sq));
    EXPECT_EQ(s.peakresol, img.xy2resol(r.seed.first, r.seed.second));
  }
}

TEST(SpotDescription, IslandWithoutBorderHasInfiniteShape) {
  // A ring-shaped spot (the edge of the square 5..9) claims every pixel
  // around the single pixel (7,7) as its border; (7,7) is then a spot with
  // no border at all.
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 20, 20, 2);  // scan extent 15
  img.spotarea_min = 1;
  for (const xy& p : block(5, 9, 5, 9))
    if (p.first == 5 || p.first == 9 || p.second == 5 || p.second == 9) raise(img, {p});
  raise(img, {{7, 7}});
  add_maximum(img, 5, 5);
  add_maximum(img, 7, 7);
  img.search_spots();
  ASSERT_EQ(img.spots.size(), 2u);
  const Kelvo::spot& island = img.spots.back();
  EXPECT_EQ(xy(island.peak.x, island.peak.y), xy(7, 7));
  EXPECT_EQ(island.bodypixels.size(), 1u);
  EXPECT_TRUE(island.borderpixels.empty());
  EXPECT_EQ(island.maxradius, 0.0);
  EXPECT_DOUBLE_EQ(island.minradius, std::sqrt(15.0));
  EXPECT_EQ(island.shape, std::numeric_limits<double>::infinity());
  EXPECT_EQ(img.spots.front().bodypixels.size(), 16u);
}

TEST(SpotSearch, ListEndsInStableOrderOfPeakX) {
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 40, 40, 2);
  const xy seeds[] = {{10, 30}, {20, 5}, {10, 10}, {5, 20}};
  for (const xy& s : seeds) {
    raise(img, block(s.first - 1, s.first + 1, s.second - 1, s.second + 1));
    add_maximum(img, s.first, s.second);
  }
  img.search_spots();
  std::vector<xy> peaks;
  for (const Kelvo::spot& s : img.spots) {
    peaks.emplace_back(s.peak.x, s.peak.y);
    EXPECT_EQ(s.nneighbor, 0);
  }
  EXPECT_EQ(peaks, (std::vector<xy>{{5, 20}, {10, 30}, {10, 10}, {20, 5}}));
}

TEST(SpotSearch, NoMaximaOrAllRejectedLeavesNoSpots) {
  Kelvo::diffimage img;
  region_fixture::make_blank(img, 16, 16, 2);
  img.search_spots();
  EXPECT_TRUE(img.spots.empty());
  raise(img, block(5, 6, 5, 5));
  add_maximum(img, 5, 5);
  img.search_spots();
  EXPECT_TRUE(img.spots.empty());
}

TEST(SpotSearch, WholeScanAreaAsOneSpotOfMillionsOfPixels) {
  // A constant image: every pixel diffracts, one region fills the scan area
  // and nests as deep as its area. Must not exhaust the machine stack.
  const int size = 3000, margin = 20;
  Kelvo::diffimage img;
  region_fixture::make_blank(img, size, size, margin);
  for (int x = 0; x < size; ++x) {
    std::fill(img.pixelvalue[x].begin(), img.pixelvalue[x].end(), 500);
    std::fill(img.signalheight[x].begin(), img.signalheight[x].end(), high_signal);
  }
  add_maximum(img, 1500, 1500);
  add_maximum(img, 100, 2900);  // already claimed by the first
  const auto start = std::chrono::steady_clock::now();
  img.search_spots();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ timing   ] spot growth over %d pixels: %.3f s\n",
              (size - 2 * margin) * (size - 2 * margin), seconds);
  ASSERT_EQ(img.spots.size(), 1u);
  const Kelvo::spot& s = img.spots.front();
  EXPECT_EQ(s.bodypixels.size(),
            static_cast<std::size_t>(size - 2 * margin) * (size - 2 * margin));
  EXPECT_TRUE(s.borderpixels.empty());
  EXPECT_EQ(s.maximas.size(), 2u);
  EXPECT_EQ(s.shape, std::numeric_limits<double>::infinity());
}

}  // namespace

// Neighbour count on hand-made spot lists: the distance limit, the search
// window from the typical radius, symmetry, and the stable sort by peak x.

#include <gtest/gtest.h>

#include <vector>

#include "vazevedi/diffimage.h"

namespace {

struct spot_at {
  int x, y;
  double maxradius;
};

Kelvo::spot make_spot(const spot_at& s) {
  Kelvo::spot out;
  out.peak = Kelvo::point(s.x, s.y, 100);
  out.maxradius = s.maxradius;
  return out;
}

// Runs the count with spotdist_factor 1.25 (exact in binary, so limits such
// as L = 2 * 2 * 1.25 = 5 are exact). Returns the counts in list order.
std::vector<int> count_neighbours(const std::vector<spot_at>& input,
                                  std::vector<std::pair<int, int>>* order = nullptr) {
  Kelvo::diffimage img;
  img.spotdist_factor = 1.25;
  for (const spot_at& s : input) img.spots.push_back(make_spot(s));
  img.search_neighbor_spots();
  std::vector<int> counts;
  for (const Kelvo::spot& s : img.spots) {
    counts.push_back(s.nneighbor);
    if (order) order->emplace_back(s.peak.x, s.peak.y);
  }
  return counts;
}

TEST(NeighborSpots, PairLimitsAndWindow) {
  struct row {
    const char* name;
    std::vector<spot_at> spots;
    std::vector<int> counts;  // in ascending peak x
  } rows[] = {
      {"a single spot", {{5, 5, 3}}, {0}},
      {"same peak, both radii 0", {{5, 5, 0}, {5, 5, 0}}, {1, 1}},
      // L = 2 * 2 * 1.25 = 5 and the window w = 5 as well.
      {"d^2 equal to L^2", {{0, 0, 2}, {3, 4, 2}}, {1, 1}},
      {"d^2 just above L^2", {{0, 0, 2}, {3, 5, 2}}, {0, 0}},
      {"dx equal to the window", {{0, 0, 2}, {5, 0, 2}}, {1, 1}},
      // The pair's own limit is 10, but the window comes from the typical
      // radius (2 here): dx = 6 is never examined.
      {"dx beyond the typical-radius window", {{0, 0, 2}, {6, 0, 4}}, {0, 0}},
      {"dy beyond the window skips only that partner",
       {{0, 0, 2}, {1, 6, 2}, {2, 0, 2}}, {1, 0, 1}},
      {"three mutual neighbours", {{0, 0, 2}, {1, 1, 2}, {2, 0, 2}}, {2, 2, 2}},
      {"pairs are formed after sorting by x",
       {{6, 0, 2}, {0, 0, 2}, {3, 4, 2}}, {1, 2, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(count_neighbours(r.spots), r.counts);
  }
}

TEST(NeighborSpots, WindowUsesTheRadiusAtRank98Percent) {
  // 61 spots: k = (60 * 0.98) truncated = 58. Ascending radii are 1 (B),
  // 2 .. 60, then 100 (A), so element 58 is 59 and the window is
  // 2 * 59 * 1.25 = 147.5. A and B would be neighbours by their own limit
  // (250); the others lie 1000 pixels apart from everything.
  for (int dx : {147, 148}) {
    SCOPED_TRACE(dx);
    std::vector<spot_at> spots = {{0, 0, 100}, {dx, 0, 1}};
    for (int i = 0; i < 59; ++i) spots.push_back({10000 + 1000 * i, 0, 2.0 + i});
    const std::vector<int> counts = count_neighbours(spots);
    const int expected = dx == 147 ? 1 : 0;
    EXPECT_EQ(counts[0], expected);
    EXPECT_EQ(counts[1], expected);
    for (std::size_t i = 2; i < counts.size(); ++i) EXPECT_EQ(counts[i], 0);
  }
}

TEST(NeighborSpots, SortByPeakXIsStable) {
  std::vector<std::pair<int, int>> order;
  count_neighbours({{5, 30, 0}, {3, 20, 0}, {5, 10, 0}, {4, 0, 0}, {5, 20, 0}}, &order);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{3, 20}, {4, 0}, {5, 30}, {5, 10}, {5, 20}}));
}

}  // namespace

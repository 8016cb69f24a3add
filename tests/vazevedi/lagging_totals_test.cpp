// The totals the bands hold plus what still lags for them must equal the
// totals with every box's change added to every band below it at once.

#include "classification/lagging_totals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Kelvo::classification::add_sums;
using Kelvo::classification::integer_sums;
using Kelvo::classification::lagging_totals;

constexpr int bands = 8;
constexpr int columns = 12;

struct box_change {
  int x0, x1, below;
  std::vector<integer_sums> change;
};

TEST(LaggingTotals, BandsPlusLagEqualTheChangeAddedAtOnce) {
  // Down one strip, a box above the lagging bands, the same strip again,
  // then strips that overlap it and one at the image's edge.
  const std::vector<box_change> boxes = {
      {2, 5, 3, {{1, 2, 4}, {0, 0, 0}, {-1, -3, -9}, {2, 1, 1}}},
      {2, 5, 5, {{0, 0, 0}, {1, 5, 25}, {0, 0, 0}, {0, 0, 0}}},
      {2, 5, 6, {{-1, -2, -4}, {0, 0, 0}, {0, 0, 0}, {3, 3, 3}}},
      {2, 5, 4, {{2, 2, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {2, 5, 8, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}}},
      {4, 7, 2, {{1, 7, 49}, {0, 0, 0}, {0, 0, 0}, {-2, -1, -1}}},
      {8, 11, 1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {4, 8, 16}}},
  };
  std::vector<integer_sums> held(bands * columns), expected(bands * columns);
  auto add_to = [](std::vector<integer_sums>& totals, int band, int x, const integer_sums& c) {
    add_sums(totals[static_cast<std::size_t>(band * columns + x)], c);
  };
  lagging_totals lagging;
  lagging.clear();
  for (const box_change& box : boxes) {
    lagging.box_moved(box.x0, box.x1, box.below, box.change, bands,
                      [&](int band, int x, const integer_sums& c) { add_to(held, band, x, c); });
    for (int band = box.below; band < bands; ++band) {
      for (int x = box.x0; x <= box.x1; ++x) {
        add_to(expected, band, x, box.change[static_cast<std::size_t>(x - box.x0)]);
      }
    }
    // Every range of columns, at every band.
    for (int band = 0; band < bands; ++band) {
      for (int x0 = 0; x0 < columns; ++x0) {
        for (int x1 = x0; x1 < columns; ++x1) {
          const integer_sums got = lagging.lagging(band, x0, x1);
          integer_sums want;
          for (int x = x0; x <= x1; ++x) {
            add_sums(want, expected[static_cast<std::size_t>(band * columns + x)]);
            add_sums(want, held[static_cast<std::size_t>(band * columns + x)], -1);
          }
          ASSERT_EQ(got.n, want.n) << "band " << band << " columns " << x0 << ".." << x1;
          ASSERT_EQ(got.sum, want.sum) << "band " << band << " columns " << x0 << ".." << x1;
          ASSERT_EQ(got.sum_sq, want.sum_sq) << "band " << band << " columns " << x0 << ".." << x1;
        }
      }
    }
  }
  // A cleared lag owes nothing.
  lagging.clear();
  const integer_sums none = lagging.lagging(bands - 1, 0, columns - 1);
  EXPECT_EQ(none.n, 0);
  EXPECT_EQ(none.sum_sq, 0);
}

}  // namespace

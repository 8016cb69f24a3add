// Underload estimate: which pixels the sample takes, and the plateau rules.
//
// The quantiles come from selections on shrinking tails of one array, so a
// quantile is pinned only within a range of ranks of the sorted sample:
// q[i] lies between sorted[pos_i - gaps_i] and sorted[pos_i], where gaps_i
// counts the indices below the tail that no earlier selection ordered. The
// fixtures below give every rank in such a range one value, so the expected
// underload does not depend on how the selection leaves the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "image_fixture.h"
#include "vazevedi/diffimage.h"

namespace {

using Kelvo::diffimage;

void load(diffimage& d, int w, int h, const std::function<int(int, int)>& value) {
  load_image(d, w, h, value, 5.0, 3.0);
}

// How many times the sample takes pixel (x, y) of a w x h image: corner
// blocks of w/5 by h/5, a 40-pixel band across the middle of y, and a 40-pixel
// band across the middle of x outside the first band.
int sample_multiplicity(int w, int h, int x, int y) {
  const int bw = w / 5, bh = h / 5;
  const bool corner = (x < bw || x >= w - bw) && (y < bh || y >= h - bh);
  const bool band_y = y >= h / 2 - 20 && y < h / 2 + 20;
  const bool band_x = x >= w / 2 - 20 && x < w / 2 + 20 && !band_y;
  return corner + band_y + band_x;
}

TEST(Underload, ConstantImageGivesItsValue) {
  diffimage d;
  load(d, 64, 48, [](int, int) { return 137; });
  EXPECT_EQ(d.underload, 137);
}

TEST(Underload, SmallImagesGiveZero) {
  const int sizes[][2] = {{39, 100}, {100, 39}, {10, 10}, {1, 1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
    diffimage d;
    load(d, s[0], s[1], [](int, int) { return 500; });
    EXPECT_EQ(d.underload, 0);
  }
  diffimage d;
  load(d, 40, 40, [](int, int) { return 500; });
  EXPECT_EQ(d.underload, 500);
}

// 100 x 60: N = 5760 and all quantiles 5, so the top plateau applies and the
// underload is sorted[32 * 5760 / 33] = sorted[5585]: 9 exactly when at least
// 175 sampled values are 9. With 174 (or 173) nines placed where the sample
// takes them once, one probe pixel set to 9 shows how often the sample takes
// it: corner blocks 20 x 12, bands y = 10..49 and x = 30..69.
TEST(Underload, SampleTakesCornerBlocksAndBands) {
  struct probe {
    int x, y, multiplicity;
  };
  const probe probes[] = {
      {19, 9, 1},  {20, 9, 0},  {20, 10, 1}, {0, 10, 2},  {19, 11, 2}, {0, 12, 1},
      {50, 49, 1}, {50, 50, 1}, {30, 9, 1},  {29, 5, 0},  {69, 55, 1}, {70, 55, 0},
      {29, 55, 0}, {80, 47, 1}, {79, 50, 0}, {80, 50, 1}, {99, 59, 1}, {99, 48, 2},
      {99, 47, 1}, {99, 50, 1}, {0, 59, 1},  {20, 59, 0},
  };
  for (const probe& p : probes) {
    ASSERT_EQ(sample_multiplicity(100, 60, p.x, p.y), p.multiplicity);
    for (int base : {174, 173}) {
      SCOPED_TRACE(testing::Message() << "probe (" << p.x << ", " << p.y << "), base " << base);
      diffimage d;
      load(d, 100, 60, [&](int x, int y) {
        if (x == p.x && y == p.y) return 9;
        // Nines in the band x = 30..69, y = 0..4, which the sample takes once.
        const int index = (x - 30) * 5 + y;
        if (x >= 30 && x < 70 && y < 5 && index < base) return 9;
        return 5;
      });
      const bool enough = base + p.multiplicity >= 175;
      EXPECT_EQ(d.underload, enough ? 9 : 5);
    }
  }
}

// A 100 x 100 image, whose sample (N = 8000) takes no pixel twice. The
// sampled pixels receive the values of a designed sorted sample in shuffled
// order; the others are 0.
struct block {
  int first_rank, last_rank;  // ranks of the sorted sample sharing one value
};

int design_value(int rank, const std::vector<block>& blocks, int zero_ranks) {
  if (rank < zero_ranks) return 0;
  for (const block& b : blocks)
    if (rank >= b.first_rank && rank <= b.last_rank) return 1000 + 2 * b.first_rank;
  return 1000 + 2 * rank;
}

int underload_of_design(const std::vector<block>& blocks, int zero_ranks) {
  const int n = 100;
  std::vector<std::pair<int, int>> sampled;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      if (sample_multiplicity(n, n, x, y) == 1) sampled.emplace_back(x, y);
  EXPECT_EQ(sampled.size(), 8000u);
  std::mt19937 rng(12345);
  std::shuffle(sampled.begin(), sampled.end(), rng);
  std::vector<int> image(n * n, 0);
  for (std::size_t rank = 0; rank < sampled.size(); ++rank)
    image[sampled[rank].first * n + sampled[rank].second] =
        design_value(static_cast<int>(rank), blocks, zero_ranks);
  diffimage d;
  load(d, n, n, [&](int x, int y) { return image[x * n + y]; });
  return d.underload;
}

// For N = 8000, q[i] is pinned by the ranks
//   q[0]: 258          q[1]: 509..516     q[2]: 751..774    q[3]: 984..1032
//   q[6]: 1632..1806   q[7]: 1831..2064   q[8]: 2021..2322  q[9]: 2202..2580
TEST(Underload, PlateauRules) {
  struct row {
    const char* name;
    std::vector<block> blocks;
    int zero_ranks;
    int expected;
  };
  const row rows[] = {
      // All values distinct but for the ranks of q[7] (q[8] may share them):
      // no three equal quantiles, so q[7].
      {"no plateau gives q[7]", {{1831, 2064}}, 0, 1000 + 2 * 1831},
      // q[0] = q[1] = q[2] is the highest plateau: the quantile above it.
      {"plateau at k = 2 gives q[3]", {{0, 774}, {984, 1032}}, 0, 1000 + 2 * 984},
      // Two equal quantiles are no plateau.
      {"q[0] = q[1] only gives q[7]", {{0, 516}, {1831, 2064}}, 0, 1000 + 2 * 1831},
      // 20 % zeros: q[0] to q[5] are 0, q[6] is the first quantile above 0.
      {"dominant zero value gives the first quantile above it",
       {{1632, 1806}},
       1600,
       1000 + 2 * 1632},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(underload_of_design(r.blocks, r.zero_ranks), r.expected);
  }
}

// With 60 % zeros and the rest distinct, which quantile is the first above 0
// depends on the selection's arrangement, but it is never 0 and never beyond
// the rank of q[29] (7741).
TEST(Underload, SixtyPercentZerosGiveAValueAboveZero) {
  const int u = underload_of_design({}, 4800);
  EXPECT_GT(u, 0);
  EXPECT_LE(u, 1000 + 2 * 7741);
}

}  // namespace

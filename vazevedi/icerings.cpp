// Ice-ring detection: concentric rings around the beam whose signal heights
// are raised all round, and the test whether a pixel lies on one of them.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

constexpr int sample_step = 3;               // every third pixel in x and in y
constexpr std::size_t min_ring_values = 40;  // fewer sampled values: no ring

// Index of the order statistic at `fraction` of m values, truncated toward
// zero and kept inside the list for fractions outside [0, 1).
std::size_t rank_at(std::size_t m, double fraction) {
  const double t = static_cast<double>(m) * fraction;
  if (!(t >= 0.0)) return 0;
  if (t >= static_cast<double>(m)) return m - 1;
  return static_cast<std::size_t>(t);
}

// Where the rings lie: radii from the integer beam position, and the rings
// k_lo..k_hi whose lists are kept.
struct ring_geometry {
  double bx, by, rmin, rmax, width, k_lo, k_hi;
};

// One sampled column of the scan area: its distance from the beam in x, its
// heights and mask (null when nothing is masked), and its sampled rows
// first, first + sample_step, ... up to last.
struct column_samples {
  double dx;
  const double* sh;
  const std::uint8_t* mk;
  int first, last;
};

using ring_lists = std::vector<std::vector<double>>;

// Puts the height at row y into the list of its ring, when the pixel lies
// within a kept ring and is not masked.
inline void sample_pixel(const ring_geometry& g, const column_samples& c, int y,
                         ring_lists& rings) {
  const double dy = y - g.by;
  const double r = std::sqrt(c.dx * c.dx + dy * dy);
  if (!(g.rmin < r && r < g.rmax)) return;  // pixels exactly at rmin or rmax are out
  if (c.mk != nullptr && c.mk[y] != 0) return;
  const double k = std::trunc((r - g.rmin) / g.width);
  if (k < g.k_lo || k > g.k_hi) return;
  rings[static_cast<std::size_t>(k - g.k_lo)].push_back(c.sh[y]);
}

// The sampled rows of a column from row `from` on, one at a time.
void sample_column(const ring_geometry& g, const column_samples& c, int from, ring_lists& rings) {
  for (int y = from; y <= c.last; y += sample_step) sample_pixel(g, c, y, rings);
}

// Four sampled rows at a time: radii, ring numbers and the tests in vector
// lanes, each the same rounded operation as one row's; the heights then go
// to their lists in row order.
__attribute__((target("avx2"))) void sample_column_avx2(const ring_geometry& g,
                                                        const column_samples& c,
                                                        ring_lists& rings) {
  constexpr int lanes = 4;
  const __m256d dx_sq = _mm256_set1_pd(c.dx * c.dx);
  const __m256d by = _mm256_set1_pd(g.by);
  const __m256d rmin = _mm256_set1_pd(g.rmin);
  const __m256d rmax = _mm256_set1_pd(g.rmax);
  const __m256d width = _mm256_set1_pd(g.width);
  const __m256d k_lo = _mm256_set1_pd(g.k_lo);
  const __m256d k_hi = _mm256_set1_pd(g.k_hi);
  const __m128i offsets = _mm_setr_epi32(0, sample_step, 2 * sample_step, 3 * sample_step);
  int y = c.first;
  for (; y + (lanes - 1) * sample_step <= c.last; y += lanes * sample_step) {
    const __m256d rows = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(y), offsets));
    const __m256d dy = _mm256_sub_pd(rows, by);
    const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(dx_sq, _mm256_mul_pd(dy, dy)));
    const __m256d k = _mm256_round_pd(_mm256_div_pd(_mm256_sub_pd(r, rmin), width),
                                      _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d inside =
        _mm256_and_pd(_mm256_cmp_pd(rmin, r, _CMP_LT_OQ), _mm256_cmp_pd(r, rmax, _CMP_LT_OQ));
    const __m256d kept =
        _mm256_and_pd(_mm256_cmp_pd(k, k_lo, _CMP_NLT_UQ), _mm256_cmp_pd(k, k_hi, _CMP_NGT_UQ));
    unsigned taken = static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(inside, kept)));
    if (taken == 0) continue;
    alignas(32) double ring[lanes];
    _mm256_store_pd(ring, k);
    for (; taken != 0; taken &= taken - 1) {
      const int lane = __builtin_ctz(taken);
      const int row = y + lane * sample_step;
      if (c.mk != nullptr && c.mk[row] != 0) continue;
      rings[static_cast<std::size_t>(ring[lane] - g.k_lo)].push_back(c.sh[row]);
    }
  }
  sample_column(g, c, y, rings);
}

// Whether every value is ordered as its bits say: no NaN, which breaks the
// order so that a selection's answer depends on the arrangement, and no
// negative zero, which equals a positive one and could come out in its place.
bool plainly_ordered(const std::vector<double>& values) {
  bool plain = true;
  for (double v : values) plain &= v == v && !(v == 0.0 && std::signbit(v));
  return plain;
}

// The order statistics of one ring's values. In a plainly ordered list the
// value at rank i lies below c exactly when more than i values do, which a
// count tells without moving a value; and a selection's value does not
// depend on the arrangement. Any other list is selected whole every time,
// in the arrangement the selection before left, as its answers depend on it.
class ring_ranks {
 public:
  explicit ring_ranks(std::vector<double>& values)
      : values_(values), plain_(plainly_ordered(values)) {}

  // Whether c is greater than the value at rank i.
  bool below(std::size_t i, double c) {
    if (!plain_) return c > at(i);
    std::size_t count = 0;
    for (double v : values_) count += c > v;
    return count > i;
  }

  // The value at rank i.
  double at(std::size_t i) {
    const auto nth = values_.begin() + static_cast<std::ptrdiff_t>(i);
    std::nth_element(values_.begin(), nth, values_.end());
    return *nth;
  }

 private:
  std::vector<double>& values_;
  bool plain_;
};

}  // namespace

void diffimage::search_icerings() {
  const int w = icering_width;
  if (w <= 0) return;
  if (firstx < 0 || firsty < 0 || lastx < firstx || lasty < firsty || lastx >= width ||
      lasty >= height || static_cast<int>(signalheight.size()) < width)
    return;

  // Everything in doubles: a beam far outside the image must not overflow.
  const double bx = beam_xpx;
  const double by = beam_ypx;
  const double dxl = bx - firstx;
  const double dxr = lastx - bx;
  const double dyl = by - firsty;
  const double dyr = lasty - by;
  const double corner_r2 = std::max(
      {dxl * dxl + dyl * dyl, dxl * dxl + dyr * dyr, dxr * dxr + dyl * dyl, dxr * dxr + dyr * dyr});
  const double rmax = std::sqrt(std::min(resol_to_r2(icering_resol_lo), corner_r2));
  const double rmin = std::sqrt(resol_to_r2(icering_resol_hi));
  const double ring_count = std::trunc((rmax - rmin) / w + 1.0);
  if (!(ring_count >= 1.0)) return;  // the scan area lies inside rmin (or NaN geometry)

  // Only rings between the nearest and the farthest point of the scan area can
  // hold sampled pixels; lists are kept for those alone, so that a beam far
  // from the image costs no memory. The others stay empty and are skipped.
  const double ex = std::max({firstx - bx, 0.0, bx - lastx});
  const double ey = std::max({firsty - by, 0.0, by - lasty});
  const double nearest = std::sqrt(ex * ex + ey * ey);
  const double k_lo = nearest > rmin ? std::trunc((nearest - rmin) / w) : 0.0;
  const double k_hi = std::min(ring_count - 1.0, std::trunc((std::sqrt(corner_r2) - rmin) / w));
  if (!(k_hi >= k_lo)) return;
  ring_lists rings(static_cast<std::size_t>(k_hi - k_lo) + 1);

  const ring_geometry geometry{bx, by, rmin, rmax, static_cast<double>(w), k_lo, k_hi};
  const bool wide = wide_vectors && __builtin_cpu_supports("avx2");
  for (int x = firstx; x <= lastx; x += sample_step) {
    const column_samples column{x - bx, signalheight[x].data(), mask_column(x), firsty, lasty};
    if (wide) {
      sample_column_avx2(geometry, column, rings);
    } else {
      sample_column(geometry, column, firsty, rings);
    }
  }

  icerings.reserve(5);
  std::int64_t last = -3;  // index of the last accepted ring
  for (std::size_t idx = 0; idx < rings.size(); ++idx) {
    std::vector<double>& values = rings[idx];
    const std::size_t m = values.size();
    if (m < min_ring_values) continue;
    ring_ranks ranks(values);
    bool passed = true;
    for (int j = 0; j < 2 && passed; ++j) {
      // Fails only when the cutoff is greater: equality passes.
      passed = !ranks.below(rank_at(m, icering_pctl[j]), icering_cutoff[j]);
    }
    if (!passed) continue;

    const std::int64_t k = static_cast<std::int64_t>(k_lo) + static_cast<std::int64_t>(idx);
    const double r_in = static_cast<double>(k * w) + rmin;
    const double r_out = r_in + w;
    const double strength = ranks.at(rank_at(m, icering_strength_pctl));
    if (k > last + 1) {
      icerings.push_back({r_in * r_in, r_out * r_out, r2_to_resol(r_out * r_out),
                          r2_to_resol(r_in * r_in), strength});
    } else {
      // Touches the last accepted ring: extend that record outwards.
      icering& ring = icerings.back();
      ring.outerr2 = r_out * r_out;
      ring.lowerresol = r2_to_resol(r_out * r_out);
      ring.strength = std::max(ring.strength, strength);
    }
    last = k;
  }
}

bool diffimage::pixelisonice(int x, int y) const {
  const double d = xy2resol(x, y);
  // Records run innermost (coarsest resolution) first and do not overlap.
  for (const icering& ring : icerings) {
    if (d >= ring.lowerresol) return d <= ring.upperresol;
  }
  return false;
}

}  // namespace Kelvo

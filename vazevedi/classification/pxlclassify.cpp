// Pixel classification: every pixel of the scan area gets a signal height from
// the mean and standard deviation of the background in square boxes that tile
// the scan area, pass after pass with smaller boxes.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "background_bands.h"
#include "background_rule.h"
#include "column_ahead.h"
#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

using classification::area_of;
using classification::as_doubles;
using classification::ask_for_column;
using classification::background_bands;
using classification::background_rule;
using classification::columns_ahead;
using classification::equals_ordered_doubles;
using classification::integer_sums;
using classification::largest_exact_square_root;
using classification::window;
using classification::window_sums;

// A bound on the magnitude of a qualifying value: it lies strictly between
// the underload and the overload, and it is one of the image's values. The
// pixels are looked at only when the limits leave the values too large for
// exact squares (frames of 32-bit detectors).
std::int64_t largest_background_value(const diffimage& image) {
  const std::int64_t by_limits = std::max(std::abs(std::int64_t{image.underload} + 1),
                                          std::abs(std::int64_t{image.overload} - 1));
  if (by_limits <= largest_exact_square_root) return by_limits;
  std::int64_t largest_pixel = 0;
  for (int x = 0; x < image.width; ++x) {
    const int* pv = image.pixelvalue[x].data();
    int lo = 0, hi = 0;
    for (int y = 0; y < image.height; ++y) {
      lo = std::min(lo, pv[y]);
      hi = std::max(hi, pv[y]);
    }
    largest_pixel = std::max({largest_pixel, -std::int64_t{lo}, std::int64_t{hi}});
  }
  return std::min(largest_pixel, by_limits);
}

// Counts of the qualifying pixels, with their integer sums while these still
// equal the ordered double sums (`exact`).
struct running_sums {
  integer_sums s;
  bool exact;
};

// Pixels side by side in two vector lanes, which every x86-64 processor
// has: values and signal heights as doubles, masks and counts as 64-bit
// integers (a comparison gives all ones where it holds).
using lanes2_f64 = double __attribute__((vector_size(16)));
using lanes2_i64 = long long __attribute__((vector_size(16)));
using lanes2_i32 = int __attribute__((vector_size(8)));

// Counts and sums of one block of rows. The sums are those of the integer
// route: 0 when the pass takes none (values too large for exact squares).
struct block_sums {
  std::int64_t n = 0, sum = 0, sum_sq = 0;
};

// The qualifying pixels of rows first..last of one column, two rows at a
// time, then the rest one by one, summed in doubles. The additions come in
// another order than row by row, which the sums of a block tolerate: each is
// an integer below 2^53 and so is every partial sum.
template <bool Masked>
block_sums sum_block_two_lanes(const background_rule& r, const int* pv, const double* sh,
                               const std::uint8_t* mk, int first, int last) {
  constexpr int lanes = 2;
  const lanes2_f64 zero{};
  const lanes2_f64 bound = zero + r.bound;
  const lanes2_f64 underload = zero + static_cast<double>(r.d.underload);
  const lanes2_f64 overload = zero + static_cast<double>(r.d.overload);
  lanes2_i64 n{};
  lanes2_f64 sum{}, sum_sq{};
  int y = first;
  for (; y + lanes - 1 <= last; y += lanes) {
    lanes2_i32 raw;
    std::memcpy(&raw, pv + y, sizeof raw);
    const lanes2_f64 v = __builtin_convertvector(raw, lanes2_f64);
    lanes2_f64 h;
    std::memcpy(&h, sh + y, sizeof h);
    lanes2_i64 q = (bound > h) & (underload < v) & (v < overload);
    if (Masked) {
      lanes2_i64 unmasked{};
      for (int k = 0; k < lanes; ++k) unmasked[k] = mk[y + k] == 0 ? -1 : 0;
      q &= unmasked;
    }
    const lanes2_f64 taken = reinterpret_cast<lanes2_f64>(reinterpret_cast<lanes2_i64>(v) & q);
    n -= q;
    sum += taken;
    sum_sq += taken * taken;
  }
  double total_sum = sum[0] + sum[1];
  double total_sum_sq = sum_sq[0] + sum_sq[1];
  block_sums s;
  s.n = n[0] + n[1];
  for (; y <= last; ++y) {
    bool q = background_rule::value_qualifies(pv[y], sh[y], r.bound, r.d.underload, r.d.overload);
    if (Masked) q = q && mk[y] == 0;
    if (!q) continue;
    const double v = pv[y];
    s.n += 1;
    total_sum += v;
    total_sum_sq += v * v;
  }
  if (r.integer_route) {
    s.sum = static_cast<std::int64_t>(total_sum);
    s.sum_sq = static_cast<std::int64_t>(total_sum_sq);
  }
  return s;
}

// Four rows at a time where AVX2 is: the qualifying values and their squares
// added in 64-bit integer lanes, exact wherever the integer route holds (and
// left aside elsewhere), then the rest one by one.
template <bool Masked>
__attribute__((target("avx2"))) block_sums sum_block_avx2(const background_rule& r, const int* pv,
                                                          const double* sh, const std::uint8_t* mk,
                                                          int first, int last) {
  using classification::lane_total;
  using classification::qualifying_lanes;
  __m256i n = _mm256_setzero_si256(), sum = n, sum_sq = n;
  int y = first;
  for (; y + 3 <= last; y += 4) {
    const __m256i q = qualifying_lanes<Masked>(r, pv, sh, mk, y);
    const __m256i v = _mm256_and_si256(
        _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + y))), q);
    n = _mm256_sub_epi64(n, q);
    sum = _mm256_add_epi64(sum, v);
    sum_sq = _mm256_add_epi64(sum_sq, _mm256_mul_epi32(v, v));
  }
  block_sums s;
  s.n = lane_total(n);
  if (r.integer_route) {
    s.sum = lane_total(sum);
    s.sum_sq = lane_total(sum_sq);
  }
  for (; y <= last; ++y) {
    bool q = background_rule::value_qualifies(pv[y], sh[y], r.bound, r.d.underload, r.d.overload);
    if (Masked) q = q && mk[y] == 0;
    if (!q) continue;
    const std::int64_t v = pv[y];
    s.n += 1;
    if (r.integer_route) {
      s.sum += v;
      s.sum_sq += v * v;
    }
  }
  return s;
}

template <bool Masked>
block_sums sum_block(const background_rule& r, const int* pv, const double* sh,
                     const std::uint8_t* mk, int first, int last) {
  if (r.wide_lanes) return sum_block_avx2<Masked>(r, pv, sh, mk, first, last);
  return sum_block_two_lanes<Masked>(r, pv, sh, mk, first, last);
}

// The qualifying pixels of rows y0..y1 of column x, counted and, while the
// sums are exact, summed, added to `acc`. The mask test is compiled only into
// the masked variant. The rows go in blocks of `lane_rows`, whose sums are
// exact in doubles (see sum_block_two_lanes); testing after every block keeps the
// running sums far from overflow.
template <bool Masked>
void add_column(const background_rule& r, int x, int y0, int y1, running_sums& acc) {
  const int* pv = r.d.pixelvalue[x].data();
  const double* sh = r.d.signalheight[x].data();
  const std::uint8_t* mk = r.d.mask_column(x);
  for (std::int64_t first = y0; first <= y1; first += r.lane_rows) {
    const int last = static_cast<int>(std::min<std::int64_t>(y1, first + r.lane_rows - 1));
    const block_sums b = sum_block<Masked>(r, pv, sh, mk, static_cast<int>(first), last);
    acc.s.n += b.n;
    if (acc.exact) {
      acc.s.sum += b.sum;
      acc.s.sum_sq += b.sum_sq;
      acc.exact = equals_ordered_doubles(acc.s);
    }
  }
}

// Adds the qualifying pixels of window w, column by column.
void add_window(const background_rule& r, const window& w, running_sums& acc) {
  const bool masked = !r.d.pixelmask.empty();
  for (int x = w.x0; x <= w.x1; ++x) {
    if (x + columns_ahead <= w.x1) ask_for_column(r.d, x + columns_ahead, w.y0, w.y1);
    if (masked) {
      add_column<true>(r, x, w.y0, w.y1, acc);
    } else {
      add_column<false>(r, x, w.y0, w.y1, acc);
    }
  }
}

// The literal ordered summation in doubles, x outer, y inner.
window_sums ordered_double_sums(const background_rule& r, const window& w) {
  window_sums s;
  for (int x = w.x0; x <= w.x1; ++x) {
    for (int y = w.y0; y <= w.y1; ++y) {
      if (!r.at(x, y)) continue;
      const double v = r.d.pixelvalue[x][y];
      ++s.n;
      s.sum += v;
      s.sum_sq += v * v;  // in double: an int square overflows above 46340
    }
  }
  return s;
}

// Origin of a window grown by g on each side to `size` pixels and pushed
// back inside an image `extent` pixels long.
int grown_origin(int origin, std::int64_t g, std::int64_t size, int extent) {
  return static_cast<int>(
      std::min<std::int64_t>(std::max<std::int64_t>(0, origin - g), extent - size));
}

// The window grown by g on every side to nx by ny pixels, pushed back
// inside the image.
window grown(const window& w, std::int64_t g, std::int64_t nx, std::int64_t ny,
             const diffimage& d) {
  const int wx = grown_origin(w.x0, g, nx, d.width);
  const int wy = grown_origin(w.y0, g, ny, d.height);
  return {wx, static_cast<int>(wx + nx - 1), wy, static_cast<int>(wy + ny - 1)};
}

// The windows of a long growth, step k from its first window on. A step
// moves the origin back by g, to no less than 0 and no more than the image
// allows for the grown size: min(max(0, o - g), extent - size). Taken k
// times this is min(max(0, o - k g), extent - size_k): while the upper
// bound holds the origin, the next step's bound lies 2g lower and still
// holds it. So any step is laid out at once.
class growth_ladder {
 public:
  growth_ladder(const window& first, std::int64_t g, std::int64_t nx, std::int64_t ny,
                const diffimage& d)
      : first_(first), g_(g), nx_(nx), ny_(ny), width_(d.width), height_(d.height) {}

  // The last step whose window still fits in the image.
  std::size_t last() const {
    return static_cast<std::size_t>(
        std::min((width_ - nx_) / (2 * g_), (height_ - ny_) / (2 * g_)));
  }

  window at(std::size_t k) const {
    const std::int64_t steps = static_cast<std::int64_t>(k);
    const std::int64_t nx = nx_ + 2 * g_ * steps;
    const std::int64_t ny = ny_ + 2 * g_ * steps;
    const int x0 = grown_origin(first_.x0, g_ * steps, nx, width_);
    const int y0 = grown_origin(first_.y0, g_ * steps, ny, height_);
    return {x0, static_cast<int>(x0 + nx - 1), y0, static_cast<int>(y0 + ny - 1)};
  }

 private:
  window first_;
  std::int64_t g_, nx_, ny_;
  int width_, height_;
};

// The rest of a long growth, starting with the window `first`: finds the
// first later window that still fits and holds `need` qualifying pixels, or
// else the last. Its count goes to `n`. The windows are nested, so their
// counts never decrease, and any search order finds the window where the
// step-by-step growth stops. Neighbouring boxes grow about as far, so the
// search starts where the box before stopped (the bands' growth hint) and
// gallops from there: usually two counts settle it.
window last_growth(const window& first, std::int64_t g, std::int64_t nx, std::int64_t ny,
                   std::int64_t need, const diffimage& d, background_bands& bands,
                   std::int64_t& n) {
  std::size_t& hint = bands.growth_hint;
  const growth_ladder ladder(first, g, nx, ny, d);
  const std::size_t last = ladder.last();
  auto count = [&](std::size_t k) { return bands.count(ladder.at(k)); };

  // Invariant: windows before `lo` hold too few; window `hi` holds enough
  // (when hi_count >= need), or nothing past `last` is known to.
  const std::size_t start = std::min(hint, last);
  std::size_t lo = 0, hi = start;
  std::int64_t hi_count = count(start);
  if (hi_count >= need) {
    for (std::size_t step = 1; hi > 0; step *= 2) {
      const std::size_t probe = hi > step ? hi - step : 0;
      const std::int64_t c = count(probe);
      if (c < need) {
        lo = probe + 1;
        break;
      }
      hi = probe;
      hi_count = c;
    }
  } else {
    // Too few up to the last window: the growth stops there.
    auto stop_at_last = [&](std::int64_t last_count) {
      n = last_count;
      hint = last;
      return ladder.at(last);
    };
    if (start == last) return stop_at_last(hi_count);
    lo = start + 1;
    for (std::size_t step = 1;; step *= 2) {
      const std::size_t probe = std::min(last, start + step);
      const std::int64_t c = count(probe);
      if (c >= need) {
        hi = probe;
        hi_count = c;
        break;
      }
      if (probe == last) return stop_at_last(c);
      lo = probe + 1;
    }
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::int64_t c = count(mid);
    if (c >= need) {
      hi = mid;
      hi_count = c;
    } else {
      lo = mid + 1;
    }
  }
  n = hi_count;
  hint = hi;
  return ladder.at(hi);
}

// Signal heights of one box from the background statistics of its window.
// `bands` (may be null) speeds up windows that grow far beyond the box.
void classify_box(diffimage& d, const background_rule& rule, const window& box,
                  background_bands* bands) {
  // Too few background pixels: grow the window by g on every side, pushed
  // back inside the image, until two thirds of the box's pixel count qualify.
  // The window stops at the last size that fits in the image.
  std::int64_t nx = box.x1 - box.x0 + 1;
  std::int64_t ny = box.y1 - box.y0 + 1;
  const std::int64_t need = 2 * nx * ny / 3;
  const std::int64_t g = std::min(nx, ny) / 3;
  const std::int64_t large_area = background_bands::min_area_factor * nx * ny;
  auto can_grow = [&] { return g > 0 && nx + 2 * g <= d.width && ny + 2 * g <= d.height; };
  running_sums acc{integer_sums{}, rule.integer_route};
  window win = box;
  bool through_bands = false;
  if (bands != nullptr && bands->ready() && can_grow() && bands->count(box) < need) {
    // The bands are kept in this pass already and tell that the box must
    // grow: its own pixels need no scan.
    nx += 2 * g;
    ny += 2 * g;
    win = last_growth(grown(box, g, nx, ny, d), g, nx, ny, need, d, *bands, acc.s.n);
    through_bands = true;
  } else {
    // Most boxes need no growth, and then the box's sums are the final ones.
    add_window(rule, box, acc);
    // Each grown window contains the one before, so only the added pixels
    // are counted (and summed: the integer sums do not depend on the order).
    while (acc.s.n < need && can_grow()) {
      nx += 2 * g;
      ny += 2 * g;
      const window next = grown(win, g, nx, ny, d);
      if (bands != nullptr && area_of(next) >= large_area) {
        win = last_growth(next, g, nx, ny, need, d, *bands, acc.s.n);
        through_bands = true;
        break;
      }
      // The ring between the two windows: whole columns left and right of
      // the old window, and the strips above and below it.
      add_window(rule, {next.x0, win.x0 - 1, next.y0, next.y1}, acc);
      add_window(rule, {win.x1 + 1, next.x1, next.y0, next.y1}, acc);
      add_window(rule, {win.x0, win.x1, next.y0, win.y0 - 1}, acc);
      add_window(rule, {win.x0, win.x1, win.y1 + 1, next.y1}, acc);
      win = next;
    }
  }
  // No background at all: the box keeps the heights it has.
  if (acc.s.n == 0) {
    if (bands != nullptr) bands->kept(box);
    return;
  }
  window_sums stats;
  integer_sums s;
  if (through_bands && rule.column_sums && bands->sums(win, s)) {
    stats = as_doubles(s);
  } else if (!through_bands && acc.exact) {
    stats = as_doubles(acc.s);
  } else {
    stats = ordered_double_sums(rule, win);
  }

  // No special case for sd == 0: f is +inf and the heights become +inf, -inf
  // or NaN. Multiplying by the reciprocal is not the same as dividing.
  const double count = static_cast<double>(stats.n);
  const double mean = stats.sum / count;
  const double variance = stats.sum_sq / count - mean * mean;
  const double sd = std::sqrt(variance);
  const double f = 1.0 / sd;
  if (bands != nullptr && bands->ready()) {
    bands->write_box(d, box, mean, f);
    return;
  }
  if (bands != nullptr) bands->wrote_without();
  for (int x = box.x0; x <= box.x1; ++x) {
    const int* pv = d.pixelvalue[x].data();
    double* sh = d.signalheight[x].data();
    for (int y = box.y0; y <= box.y1; ++y) sh[y] = (pv[y] - mean) * f;
  }
}

// Sets the heights of a column's masked pixels to 0. Most of a mask is 0:
// eight rows at a time are passed over where none is masked.
void zero_masked_heights(const std::uint8_t* mk, double* sh, int height) {
  int y = 0;
  for (; y + 8 <= height; y += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, mk + y, sizeof eight);
    if (eight == 0) continue;
    for (int k = y; k < y + 8; ++k) {
      if (mk[k] != 0) sh[k] = 0.0;
    }
  }
  for (; y < height; ++y) {
    if (mk[y] != 0) sh[y] = 0.0;
  }
}

bool box_inside(const diffimage& d, const window& box) {
  return box.x0 >= 0 && box.y0 >= 0 && box.x1 >= box.x0 && box.y1 >= box.y0 && box.x1 < d.width &&
         box.y1 < d.height && static_cast<int>(d.pixelvalue.size()) >= d.width &&
         static_cast<int>(d.signalheight.size()) >= d.width;
}

}  // namespace

void diffimage::pxlclassify() {
  if (firstx < 0 || firsty < 0 || lastx >= width || lasty >= height) return;
  if (static_cast<int>(pixelvalue.size()) < width || static_cast<int>(signalheight.size()) < width)
    return;

  background_bands bands(*this);
  const std::int64_t largest_value = largest_background_value(*this);
  const int passes = std::min(scanbox_num, max_scan_passes);
  for (int pass = 0; pass < passes; ++pass) {
    const int s = scanbox_size[pass];
    // Boxes advance by s - 2; a box of 2 pixels or less would never advance.
    if (s <= 2) continue;
    // A scan area smaller than the box holds no box at all.
    if (lastx - firstx + 1 < s || lasty - firsty + 1 < s) continue;

    const background_rule rule(*this, bg_upper[pass], largest_value);
    bands.start_pass(rule, pass + 1 < passes ? bg_upper[pass + 1] : NAN);
    auto scan_box = [&](int x0, int y0) {
      const window box{x0, x0 + s - 1, y0, y0 + s - 1};
      if (box_inside(*this, box)) classify_box(*this, rule, box, &bands);
    };
    // Columns advance by s - 2 so that neighbours share two columns; an extra
    // column ends exactly at lastx. Within a column the boxes are placed the
    // same way in y. Later boxes overwrite what earlier ones wrote.
    auto scan_column = [&](int x0) {
      int last_y1 = firsty - 1;
      for (int y0 = firsty; y0 <= lasty - s + 1; y0 += s - 2) {
        scan_box(x0, y0);
        last_y1 = y0 + s - 1;
      }
      if (last_y1 < lasty) scan_box(x0, lasty - s + 1);
    };
    int last_x1 = firstx - 1;
    for (int x0 = firstx; x0 <= lastx - s + 1; x0 += s - 2) {
      scan_column(x0);
      last_x1 = x0 + s - 1;
    }
    if (last_x1 < lastx) scan_column(lastx - s + 1);
  }
  // Masked pixels measure nothing: their boxes wrote heights into them, which
  // no later stage and no picture must read as signal.
  if (!pixelmask.empty()) {
    for (int x = 0; x < width; ++x)
      zero_masked_heights(mask_column(x), signalheight[x].data(), height);
  }
}

void diffimage::pxlclassify_scanbox(int x0, int x1, int y0, int y1, double bound) {
  const window box{x0, x1, y0, y1};
  if (box_inside(*this, box))
    classify_box(*this, background_rule(*this, bound, largest_background_value(*this)), box,
                 nullptr);
}

}  // namespace Kelvo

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

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

// A window of the image, both ends included.
struct window {
  int x0, x1, y0, y1;
};

std::int64_t area_of(const window& w) {
  return static_cast<std::int64_t>(w.x1 - w.x0 + 1) * (w.y1 - w.y0 + 1);
}

// Qualifying pixels of a window, counted, and summed in the fixed order x
// outer, y inner (the sums are rounded, so the order matters).
struct window_sums {
  std::int64_t n = 0;
  double sum = 0.0;
  double sum_sq = 0.0;
};

// The same sums taken in integers.
struct integer_sums {
  std::int64_t n = 0;
  std::int64_t sum = 0;
  std::int64_t sum_sq = 0;
};

// When integer sums equal the ordered double sums. Every partial sum of the
// ordered summation is an integer; a double holds it exactly while its
// magnitude is at most 2^53, and then no addition rounds. The squares are not
// negative, so their partial sums never exceed their total. For any integer
// v, |v| <= v * v, so every partial sum of the values, whatever their signs,
// is bounded by the total of the squares as well. One test therefore covers
// both sums: the integer sum of the squares is at most 2^53.
constexpr std::int64_t exact_limit = std::int64_t{1} << 53;

bool equals_ordered_doubles(const integer_sums& s) { return s.sum_sq <= exact_limit; }

// Values up to this magnitude have squares below 2^53, exact in doubles.
constexpr std::int64_t largest_exact_square_root = std::int64_t{1} << 26;

window_sums as_doubles(const integer_sums& s) {
  return {s.n, static_cast<double>(s.sum), static_cast<double>(s.sum_sq)};
}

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

// The qualification rule of one pass. A pixel enters the background
// statistics only while it is not masked and all three comparisons hold;
// they are strict and written so that a NaN signal height fails.
struct background_rule {
  const diffimage& d;
  double bound;
  // The squares of qualifying values are exact in doubles (below 2^53), so
  // blocks of `lane_rows` rows sum exactly in doubles, in any order.
  bool integer_route;
  std::int64_t lane_rows;
  // A whole column's integer sums fit in 64 bits (the bands keep sums).
  bool column_sums;
  // The largest magnitude a qualifying value can have.
  std::int64_t largest;
  // The processor has four-lane vectors (AVX2).
  bool wide_lanes;

  background_rule(const diffimage& image, double bound_, std::int64_t largest_value)
      : d(image),
        bound(bound_),
        largest(largest_value),
        wide_lanes(image.wide_vectors && __builtin_cpu_supports("avx2")) {
    const std::int64_t m = largest_value;
    const std::int64_t rows = std::max(image.height, 1);
    integer_route = m <= largest_exact_square_root;
    lane_rows = integer_route && m > 0 ? std::max<std::int64_t>(1, exact_limit / (m * m)) : rows;
    column_sums = integer_route && m * m <= (std::int64_t{1} << 62) / rows;
  }

  static bool value_qualifies(int value, double sig, double bound, int underload, int overload) {
    return bound > sig && in_value_range(value, underload, overload);
  }
  static bool in_value_range(int value, int underload, int overload) {
    return underload < value && value < overload;
  }

  bool at(int x, int y) const {
    if (d.masked(x, y)) return false;
    return value_qualifies(d.pixelvalue[x][y], d.signalheight[x][y], bound, d.underload,
                           d.overload);
  }
};

// Counts of the qualifying pixels, with their integer sums while these still
// equal the ordered double sums (`exact`).
struct running_sums {
  integer_sums s;
  bool exact;
};

// Pixels side by side in vector lanes: values and signal heights as
// doubles, masks and counts as 64-bit integers (a comparison gives all ones
// where it holds). Two lanes on every x86-64 processor, four where AVX2 is.
using lanes2_f64 = double __attribute__((vector_size(16)));
using lanes2_i64 = long long __attribute__((vector_size(16)));
using lanes2_i32 = int __attribute__((vector_size(8)));
using lanes4_f64 = double __attribute__((vector_size(32)));
using lanes4_i64 = long long __attribute__((vector_size(32)));
using lanes4_i32 = int __attribute__((vector_size(16)));

// Counts and sums of one block of rows, integers below 2^53 held in doubles.
struct block_sums {
  double n = 0.0, sum = 0.0, sum_sq = 0.0;
};

// The qualifying pixels of rows first..last of one column, as many rows at a
// time as there are lanes, then the rest one by one. The additions come in
// another order than row by row, which the sums of a block tolerate: each is
// an integer below 2^53 and so is every partial sum. Always inlined, so that
// it is compiled for the instruction set of its caller.
template <bool Masked, typename F64, typename I64, typename I32>
__attribute__((always_inline)) inline block_sums sum_lanes(const background_rule& r, const int* pv,
                                                           const double* sh, const std::uint8_t* mk,
                                                           int first, int last) {
  constexpr int lanes = sizeof(F64) / sizeof(double);
  const F64 zero{};
  const F64 bound = zero + r.bound;
  const F64 underload = zero + static_cast<double>(r.d.underload);
  const F64 overload = zero + static_cast<double>(r.d.overload);
  I64 n{};
  F64 sum{}, sum_sq{};
  int y = first;
  for (; y + lanes - 1 <= last; y += lanes) {
    I32 raw;
    std::memcpy(&raw, pv + y, sizeof raw);
    const F64 v = __builtin_convertvector(raw, F64);
    F64 h;
    std::memcpy(&h, sh + y, sizeof h);
    I64 q = (bound > h) & (underload < v) & (v < overload);
    if (Masked) {
      I64 unmasked{};
      for (int k = 0; k < lanes; ++k) unmasked[k] = mk[y + k] == 0 ? -1 : 0;
      q &= unmasked;
    }
    const F64 taken = reinterpret_cast<F64>(reinterpret_cast<I64>(v) & q);
    n -= q;
    sum += taken;
    sum_sq += taken * taken;
  }
  block_sums s;
  for (int k = 0; k < lanes; ++k) {
    s.n += static_cast<double>(n[k]);
    s.sum += sum[k];
    s.sum_sq += sum_sq[k];
  }
  for (; y <= last; ++y) {
    bool q = background_rule::value_qualifies(pv[y], sh[y], r.bound, r.d.underload, r.d.overload);
    if (Masked) q = q && mk[y] == 0;
    if (!q) continue;
    const double v = pv[y];
    s.n += 1.0;
    s.sum += v;
    s.sum_sq += v * v;
  }
  return s;
}

template <bool Masked>
__attribute__((target("avx2"))) block_sums sum_block_avx2(const background_rule& r, const int* pv,
                                                          const double* sh, const std::uint8_t* mk,
                                                          int first, int last) {
  return sum_lanes<Masked, lanes4_f64, lanes4_i64, lanes4_i32>(r, pv, sh, mk, first, last);
}

template <bool Masked>
block_sums sum_block(const background_rule& r, const int* pv, const double* sh,
                     const std::uint8_t* mk, int first, int last) {
  if (r.wide_lanes) return sum_block_avx2<Masked>(r, pv, sh, mk, first, last);
  return sum_lanes<Masked, lanes2_f64, lanes2_i64, lanes2_i32>(r, pv, sh, mk, first, last);
}

// The qualifying pixels of rows y0..y1 of column x, counted and, while the
// sums are exact, summed, added to `acc`. The mask test is compiled only into
// the masked variant. The rows go in blocks of `lane_rows`, whose sums are
// exact in doubles (see sum_block); testing after every block keeps the
// running sums far from overflow.
template <bool Masked>
void add_column(const background_rule& r, int x, int y0, int y1, running_sums& acc) {
  const int* pv = r.d.pixelvalue[x].data();
  const double* sh = r.d.signalheight[x].data();
  const std::uint8_t* mk = r.d.mask_column(x);
  for (std::int64_t first = y0; first <= y1; first += r.lane_rows) {
    const int last = static_cast<int>(std::min<std::int64_t>(y1, first + r.lane_rows - 1));
    const block_sums b = sum_block<Masked>(r, pv, sh, mk, static_cast<int>(first), last);
    acc.s.n += static_cast<std::int64_t>(b.n);
    if (acc.exact) {
      acc.s.sum += static_cast<std::int64_t>(b.sum);
      acc.s.sum_sq += static_cast<std::int64_t>(b.sum_sq);
      acc.exact = equals_ordered_doubles(acc.s);
    }
  }
}

// Adds the qualifying pixels of window w, column by column.
void add_window(const background_rule& r, const window& w, running_sums& acc) {
  const bool masked = !r.d.pixelmask.empty();
  for (int x = w.x0; x <= w.x1; ++x) {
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

// The bits of rows first..last of a band (0..31).
std::uint32_t rows_mask(int first, int last) {
  const int rows = last - first + 1;
  const std::uint32_t low = rows == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << rows) - 1;
  return low << first;
}

// Rows first..last of one band of a column: pv, sh and mk (null when nothing
// is masked) point at the band's top row, and bit k of a result stands for
// row k. Returns the bits of the rows that qualify and adds to `total` their
// count, and their sums when `with_sums`. One row at a time.
std::uint32_t counted_one_by_one(const background_rule& r, const int* pv, const double* sh,
                                 const std::uint8_t* mk, int first, int last, bool with_sums,
                                 integer_sums& total) {
  std::uint32_t bits = 0;
  for (int k = first; k <= last; ++k) {
    bool q = background_rule::value_qualifies(pv[k], sh[k], r.bound, r.d.underload, r.d.overload);
    if (mk != nullptr) q = q && mk[k] == 0;
    if (!q) continue;
    bits |= std::uint32_t{1} << k;
    const std::int64_t v = pv[k];
    total.n += 1;
    if (with_sums) {
      total.sum += v;
      total.sum_sq += v * v;
    }
  }
  return bits;
}

// Whether rows k..k+3 qualify by value (and are not masked), as 64-bit lane
// masks.
template <bool Masked>
__attribute__((target("avx2"), always_inline)) inline __m256i value_lanes(const background_rule& r,
                                                                          __m256d v,
                                                                          const std::uint8_t* mk,
                                                                          int k) {
  __m256i q = _mm256_castpd_si256(
      _mm256_and_pd(_mm256_cmp_pd(_mm256_set1_pd(r.d.underload), v, _CMP_LT_OQ),
                    _mm256_cmp_pd(v, _mm256_set1_pd(r.d.overload), _CMP_LT_OQ)));
  if (Masked) {
    std::int32_t four;
    std::memcpy(&four, mk + k, sizeof four);
    const __m256i bytes = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
    q = _mm256_and_si256(q, _mm256_cmpeq_epi64(bytes, _mm256_setzero_si256()));
  }
  return q;
}

// Lanes of `value_ok` whose height lies below the bound, as a bit each.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t below_bits(__m256i value_ok,
                                                                               double bound,
                                                                               __m256d h) {
  const __m256d below = _mm256_cmp_pd(_mm256_set1_pd(bound), h, _CMP_GT_OQ);
  return static_cast<std::uint32_t>(
      _mm256_movemask_pd(_mm256_and_pd(_mm256_castsi256_pd(value_ok), below)));
}

// Whether rows k..k+3 qualify, as 64-bit lane masks.
template <bool Masked>
__attribute__((target("avx2"), always_inline)) inline __m256i qualifying_lanes(
    const background_rule& r, const int* pv, const double* sh, const std::uint8_t* mk, int k) {
  const __m256d v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + k)));
  const __m256d below = _mm256_cmp_pd(_mm256_set1_pd(r.bound), _mm256_loadu_pd(sh + k), _CMP_GT_OQ);
  return _mm256_and_si256(value_lanes<Masked>(r, v, mk, k), _mm256_castpd_si256(below));
}

// Four rows at a time, the values and squares of the qualifying ones added
// in 64-bit lanes (which wrap without harm when the pass keeps no sums).
template <bool Masked>
__attribute__((target("avx2,popcnt"))) std::uint32_t counted_avx2(const background_rule& r,
                                                                  const int* pv, const double* sh,
                                                                  const std::uint8_t* mk, int first,
                                                                  int last, bool with_sums,
                                                                  integer_sums& total) {
  __m256i sum = _mm256_setzero_si256();
  __m256i sum_sq = _mm256_setzero_si256();
  std::uint32_t bits = 0;
  int k = first;
  for (; k + 3 <= last; k += 4) {
    const __m256i q = qualifying_lanes<Masked>(r, pv, sh, mk, k);
    bits |= static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(q))) << k;
    const __m256i v = _mm256_and_si256(
        _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + k))), q);
    sum = _mm256_add_epi64(sum, v);
    sum_sq = _mm256_add_epi64(sum_sq, _mm256_mul_epi32(v, v));
  }
  total.n += __builtin_popcount(bits);
  if (with_sums) {
    alignas(32) std::int64_t s[4], sq[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sq), sum_sq);
    total.sum += s[0] + s[1] + s[2] + s[3];
    total.sum_sq += sq[0] + sq[1] + sq[2] + sq[3];
  }
  return k > last ? bits : bits | counted_one_by_one(r, pv, sh, mk, k, last, with_sums, total);
}

// The bits of a band's rows that qualify with the heights a box wrote: in
// this pass (`now`), and with the next pass's bound (`next`).
struct written_bits {
  std::uint32_t now = 0, next = 0;
};

// A box's new heights (value - mean) * f written into rows first..last of a
// band, and the bits of the rows that qualify with them (see
// counted_one_by_one).
written_bits written_one_by_one(const background_rule& r, const int* pv, double* sh,
                                const std::uint8_t* mk, int first, int last, double mean, double f,
                                double next_bound) {
  written_bits bits;
  for (int k = first; k <= last; ++k) {
    const double h = (pv[k] - mean) * f;
    sh[k] = h;
    bool value_ok = background_rule::in_value_range(pv[k], r.d.underload, r.d.overload);
    if (mk != nullptr) value_ok = value_ok && mk[k] == 0;
    bits.now |= static_cast<std::uint32_t>(value_ok && r.bound > h) << k;
    bits.next |= static_cast<std::uint32_t>(value_ok && next_bound > h) << k;
  }
  return bits;
}

template <bool Masked>
__attribute__((target("avx2"))) written_bits written_avx2(const background_rule& r, const int* pv,
                                                          double* sh, const std::uint8_t* mk,
                                                          int first, int last, double mean,
                                                          double f, double next_bound) {
  const __m256d mean4 = _mm256_set1_pd(mean);
  const __m256d f4 = _mm256_set1_pd(f);
  written_bits bits;
  int k = first;
  for (; k + 3 <= last; k += 4) {
    const __m256d v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + k)));
    const __m256d h = _mm256_mul_pd(_mm256_sub_pd(v, mean4), f4);
    _mm256_storeu_pd(sh + k, h);
    const __m256i value_ok = value_lanes<Masked>(r, v, mk, k);
    bits.now |= below_bits(value_ok, r.bound, h) << k;
    bits.next |= below_bits(value_ok, next_bound, h) << k;
  }
  if (k > last) return bits;
  const written_bits rest = written_one_by_one(r, pv, sh, mk, k, last, mean, f, next_bound);
  return {bits.now | rest.now, bits.next | rest.next};
}

written_bits written(const background_rule& r, const int* pv, double* sh, const std::uint8_t* mk,
                     int first, int last, double mean, double f, double next_bound) {
  if (r.wide_lanes && mk != nullptr)
    return written_avx2<true>(r, pv, sh, mk, first, last, mean, f, next_bound);
  if (r.wide_lanes) return written_avx2<false>(r, pv, sh, mk, first, last, mean, f, next_bound);
  return written_one_by_one(r, pv, sh, mk, first, last, mean, f, next_bound);
}

// The same bits, the qualifying pixels counted and summed into `total`.
std::uint32_t counted(const background_rule& r, const int* pv, const double* sh,
                      const std::uint8_t* mk, int first, int last, bool with_sums,
                      integer_sums& total) {
  if (r.wide_lanes && mk != nullptr)
    return counted_avx2<true>(r, pv, sh, mk, first, last, with_sums, total);
  if (r.wide_lanes) return counted_avx2<false>(r, pv, sh, mk, first, last, with_sums, total);
  return counted_one_by_one(r, pv, sh, mk, first, last, with_sums, total);
}

// The pixel values of one band of a column, bit-sliced above a base (the
// smallest value that can qualify): bit r of `low` and `high` are bits 0
// and 1 of row r's value minus the base, for values from the base to base +
// 3; the rows of other values are set in `other` and read from the pixels.
// A band's sums over a set of rows then take four bit counts: low-count
// frames, whose windows grow far, hold values that close above the base
// almost everywhere.
struct value_planes {
  std::uint32_t low = 0, high = 0, other = 0;
};

// The planes of rows first..rows-1. REQUIRES: base + 3 is an int.
value_planes planes_one_by_one(const int* pv, int first, int rows, std::int64_t base) {
  value_planes p;
  for (int r = first; r < rows; ++r) {
    const std::int64_t d = pv[r] - base;
    const std::uint32_t bit = std::uint32_t{1} << r;
    if (d < 0 || d > 3) {
      p.other |= bit;
      continue;
    }
    if (d & 1) p.low |= bit;
    if (d & 2) p.high |= bit;
  }
  return p;
}

// The sign bits of eight 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t sign_bits(__m256i lanes) {
  return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

// Eight rows at a time: a value's difference to the base, taken modulo 2^32,
// is 0 to 3 exactly where the planes hold the value (base + 3 does not
// wrap), and its two low bits go to the planes by their sign masks.
__attribute__((target("avx2"))) value_planes planes_avx2(const int* pv, int rows,
                                                         std::int64_t base) {
  const __m256i base8 = _mm256_set1_epi32(static_cast<int>(base));
  const __m256i three = _mm256_set1_epi32(3);
  value_planes p;
  int r = 0;
  for (; r + 7 < rows; r += 8) {
    const __m256i d =
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pv + r)), base8);
    const __m256i held = _mm256_cmpeq_epi32(_mm256_min_epu32(d, three), d);
    const std::uint32_t in = sign_bits(held);
    p.other |= (~in & 0xffu) << r;
    p.low |= (sign_bits(_mm256_slli_epi32(d, 31)) & in) << r;
    p.high |= (sign_bits(_mm256_slli_epi32(d, 30)) & in) << r;
  }
  const value_planes rest = planes_one_by_one(pv, r, rows, base);
  p.low |= rest.low;
  p.high |= rest.high;
  p.other |= rest.other;
  return p;
}

// Bit counts of rows whose values the planes hold: of the rows, and of
// those whose difference to the base has bit 0, bit 1 and both bits set.
struct plane_counts {
  std::int64_t n = 0, low = 0, high = 0, both = 0;
};

// Adds the rows' count and sums to `s`. The base is at most the largest
// value a pass sums, so no product overflows where the value sums do not.
void add_counted(const plane_counts& c, std::int64_t base, integer_sums& s) {
  // d = low bit + 2 * high bit: d^2 = low + 4 * high + 4 * both.
  const std::int64_t d = c.low + 2 * c.high;
  const std::int64_t d_sq = c.low + 4 * c.high + 4 * c.both;
  s.n += c.n;
  s.sum += c.n * base + d;
  s.sum_sq += c.n * base * base + 2 * base * d + d_sq;
}

// One band's words of the bands, side by side by column: the qualifying
// bits and the value planes.
struct plane_row {
  const std::uint32_t* bits;
  const std::uint32_t* low;
  const std::uint32_t* high;
  const std::uint32_t* other;
};

// The plane counts of the rows `rows` whose bit is set, in columns x0..x1.
// Always inlined, so that it is compiled for the instruction set of its
// caller.
__attribute__((always_inline)) inline plane_counts counted_planes(const plane_row& p,
                                                                  std::uint32_t rows, int x0,
                                                                  int x1) {
  plane_counts c;
  for (int x = x0; x <= x1; ++x) {
    const std::uint32_t held = p.bits[x] & rows & ~p.other[x];
    const std::uint32_t low = held & p.low[x];
    const std::uint32_t high = held & p.high[x];
    c.n += __builtin_popcount(held);
    c.low += __builtin_popcount(low);
    c.high += __builtin_popcount(high);
    c.both += __builtin_popcount(low & high);
  }
  return c;
}

__attribute__((target("popcnt"))) plane_counts counted_planes_popcnt(const plane_row& p,
                                                                     std::uint32_t rows, int x0,
                                                                     int x1) {
  return counted_planes(p, rows, x0, x1);
}

// The bit counts of the 32-bit lanes, summed pairwise into 64-bit lanes: a
// table of the counts of the 16 nibbles, looked up byte by byte.
__attribute__((target("avx2"), always_inline)) inline __m256i pair_bit_counts(__m256i v) {
  const __m256i nibble_counts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0,
                                                 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i counts = _mm256_add_epi8(
      _mm256_shuffle_epi8(nibble_counts, _mm256_and_si256(v, nibble)),
      _mm256_shuffle_epi8(nibble_counts, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  return _mm256_sad_epu8(counts, _mm256_setzero_si256());
}

__attribute__((target("avx2"), always_inline)) inline __m256i eight_words(
    const std::uint32_t* words, int x) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x));
}

__attribute__((target("avx2"), always_inline)) inline std::int64_t lane_total(__m256i v) {
  alignas(32) std::int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Eight columns at a time, the rest one by one.
__attribute__((target("avx2,popcnt"))) plane_counts counted_planes_avx2(const plane_row& p,
                                                                        std::uint32_t rows, int x0,
                                                                        int x1) {
  const __m256i row_mask = _mm256_set1_epi32(static_cast<int>(rows));
  __m256i n = _mm256_setzero_si256(), low = n, high = n, both = n;
  int x = x0;
  for (; x + 7 <= x1; x += 8) {
    const __m256i held = _mm256_andnot_si256(eight_words(p.other, x),
                                             _mm256_and_si256(eight_words(p.bits, x), row_mask));
    const __m256i with_low = _mm256_and_si256(held, eight_words(p.low, x));
    const __m256i with_high = _mm256_and_si256(held, eight_words(p.high, x));
    n = _mm256_add_epi64(n, pair_bit_counts(held));
    low = _mm256_add_epi64(low, pair_bit_counts(with_low));
    high = _mm256_add_epi64(high, pair_bit_counts(with_high));
    both = _mm256_add_epi64(both, pair_bit_counts(_mm256_and_si256(with_low, with_high)));
  }
  plane_counts c = counted_planes(p, rows, x, x1);
  c.n += lane_total(n);
  c.low += lane_total(low);
  c.high += lane_total(high);
  c.both += lane_total(both);
  return c;
}

// Counts and integer sums of the qualifying pixels by column, for windows
// that grow far beyond their box (an image mostly at or below the
// underload): a window then costs a few reads per column instead of a scan
// of its pixels.
//
// Each column is cut into bands of 32 rows. An entry holds one bit per row
// of its band, set where the pixel qualifies, and the count and sums of the
// qualifying pixels above its band. The entries are laid out band by band,
// so that the columns of a window lie side by side. A classified box
// rewrites the bits of its own rows and moves the totals of the later bands
// of its columns by what changed: the pixels whose bit flipped.
class background_bands {
 public:
  // Counting through the bands pays once a window is this many times the
  // box, or at once when the bands are kept in this pass already (images
  // whose windows grow far, box after box).
  static constexpr std::int64_t min_area_factor = 16;

  // Where the last long growth of the pass stopped, as a step count past
  // its first window: where the next one starts looking.
  std::size_t growth_hint = 0;

  explicit background_bands(const diffimage& d)
      : width_(d.width), bands_((d.height >> band_shift) + 1) {}

  // A new pass: nothing is kept until the first count. `next_bound` is the
  // bound of the pass after it (NaN when none follows).
  void start_pass(const background_rule& rule, double next_bound) {
    rule_ = &rule;
    ready_ = false;
    growth_hint = 0;
    // The bits the pass before took for this pass's bound stand while no
    // height changes before the first count.
    carried_ = next_whole_ && next_bound_ == rule.bound;
    next_whole_ = !std::isnan(next_bound);
    next_bound_ = next_bound;
    // A column adds at most height * m^2 to the squares (m the largest
    // qualifying value), which the pass keeps below 2^62.
    const std::int64_t squares = std::max<std::int64_t>(1, rule.largest * rule.largest);
    safe_columns_ =
        std::max<std::int64_t>(1, (std::int64_t{1} << 61) / squares / std::max(rule.d.height, 1));
  }

  bool ready() const { return ready_; }

  std::int64_t count(const window& w) {
    if (!ready_) build();
    const std::int64_t end = counted_above(w.y1 + 1, w.x0, w.x1);
    return end - counted_above(w.y0, w.x0, w.x1);
  }

  // The window's integer sums; false once they no longer equal the ordered
  // double sums. REQUIRES: a count has run in this pass, and the pass keeps
  // column sums.
  bool sums(const window& w, integer_sums& s) const {
    s = integer_sums{};
    const edge top = edge_at(w.y0);
    const edge end = edge_at(w.y1 + 1);
    // Runs of columns short enough that their squares cannot overflow the
    // running sums, which are tested after each run.
    for (int x0 = w.x0; x0 <= w.x1; x0 += safe_columns_) {
      const int x1 = static_cast<int>(std::min<std::int64_t>(w.x1, x0 + safe_columns_ - 1));
      // The totals above the two edges' bands, the columns side by side.
      const std::size_t t = at(top.totals_band, 0);
      const std::size_t e = at(end.totals_band, 0);
      for (int x = x0; x <= x1; ++x) {
        s.n += count_above_[e + x] - count_above_[t + x];
        s.sum += sum_above_[e + x] - sum_above_[t + x];
        s.sum_sq += sum_sq_above_[e + x] - sum_sq_above_[t + x];
      }
      add_band_rows(end, 1, x0, x1, s);
      add_band_rows(top, -1, x0, x1, s);
      if (!equals_ordered_doubles(s)) return false;
    }
    return true;
  }

  // A box wrote its heights without the bands: the bits carried to this
  // pass and those taken for the next one no longer hold.
  void wrote_without() {
    carried_ = false;
    next_whole_ = false;
  }

  // A box kept its heights: the next pass's bits of its rows come from them.
  void kept(const window& box) {
    if (!ready_ || !next_whole_) {
      next_whole_ = false;
      return;
    }
    const background_rule next_rule(rule_->d, next_bound_, rule_->largest);
    for (int x = box.x0; x <= box.x1; ++x) {
      for_each_band(box.y0, box.y1, [&](int band, int first, int last) {
        const band_top b = rows_of(x, band);
        integer_sums unused;
        const std::uint32_t next = counted(next_rule, b.pv, b.sh, b.mk, first, last, false, unused);
        std::uint32_t& word = next_bits_[at(band, x)];
        word = (word & ~rows_mask(first, last)) | next;
      });
    }
  }

  // Writes a box's new heights, (value - mean) * f, into `d` (the image of
  // the pass) and brings the bands up to date with them, and the bits the
  // next pass starts from. REQUIRES: ready().
  void write_box(diffimage& d, const window& box, double mean, double f) {
    const int first_band = box.y0 >> band_shift;
    const int last_band = box.y1 >> band_shift;
    const std::size_t columns = static_cast<std::size_t>(box.x1 - box.x0 + 1);
    change_.assign(columns, integer_sums{});
    for (int x = box.x0; x <= box.x1; ++x) {
      integer_sums& change = change_[static_cast<std::size_t>(x - box.x0)];
      int band_now = first_band;
      for_each_band(box.y0, box.y1, [&](int band, int first, int last) {
        // A later band of the box: the box's rows above it moved its totals.
        if (band != band_now) {
          band_now = band;
          add(band, x, change);
        }
        // Most heights stay on their side of the bound: only the pixels
        // whose bit flipped move the totals.
        const band_top b = rows_of(x, band);
        double* sh = d.signalheight[x].data() + (band << band_shift);
        const written_bits w = written(*rule_, b.pv, sh, b.mk, first, last, mean, f, next_bound_);
        const std::uint32_t fresh = w.now;
        std::uint32_t& next = next_bits_[at(band, x)];
        next = (next & ~rows_mask(first, last)) | w.next;
        std::uint32_t& bits = bits_[at(band, x)];
        const std::uint32_t old_bits = bits & rows_mask(first, last);
        add_rows(x, band, fresh & ~old_bits, 1, change);
        add_rows(x, band, old_bits & ~fresh, -1, change);
        bits = (bits & ~rows_mask(first, last)) | fresh;
      });
    }
    // The later bands of the columns whose totals moved: a box's heights
    // flip few pixels in and out of the background, in few of its columns.
    moved_.clear();
    for (std::size_t i = 0; i < columns; ++i) {
      const integer_sums& c = change_[i];
      if (c.n != 0 || c.sum != 0 || c.sum_sq != 0) moved_.push_back(static_cast<int>(i));
    }
    if (moved_.empty()) return;
    for (int band = last_band + 1; band < bands_; ++band) {
      for (int i : moved_) add(band, box.x0 + i, change_[static_cast<std::size_t>(i)]);
    }
  }

 private:
  static constexpr int band_shift = 5;
  static constexpr int band_rows = 1 << band_shift;

  std::size_t at(int band, int x) const { return static_cast<std::size_t>(band) * width_ + x; }
  bool keeps_sums() const { return rule_->column_sums; }
  static std::uint32_t rows_before(int y) {
    return (std::uint32_t{1} << (y & (band_rows - 1))) - 1;
  }

  // The count of the qualifying pixels above row y in columns x0..x1.
  std::int64_t counted_above(int y, int x0, int x1) const {
    const int band = y >> band_shift;
    const std::int32_t* n = &count_above_[at(band, 0)];
    const std::uint32_t* bits = &bits_[at(band, 0)];
    if (rule_->wide_lanes) return summed_avx2(n, bits, rows_before(y), x0, x1);
    if (has_popcnt_) return summed_popcnt(n, bits, rows_before(y), x0, x1);
    return summed(n, bits, rows_before(y), x0, x1);
  }

  // Always inlined, so that it is compiled for the instruction set of its
  // caller: with the processor's own bit count where it has one.
  __attribute__((always_inline)) static inline std::int64_t summed(const std::int32_t* n,
                                                                   const std::uint32_t* bits,
                                                                   std::uint32_t rows, int x0,
                                                                   int x1) {
    std::int64_t total = 0;
    for (int x = x0; x <= x1; ++x) total += n[x] + __builtin_popcount(bits[x] & rows);
    return total;
  }

  __attribute__((target("popcnt"))) static std::int64_t summed_popcnt(const std::int32_t* n,
                                                                      const std::uint32_t* bits,
                                                                      std::uint32_t rows, int x0,
                                                                      int x1) {
    return summed(n, bits, rows, x0, x1);
  }

  // Eight columns at a time, the rest one by one.
  __attribute__((target("avx2,popcnt"))) static std::int64_t summed_avx2(const std::int32_t* n,
                                                                         const std::uint32_t* bits,
                                                                         std::uint32_t rows, int x0,
                                                                         int x1) {
    const __m256i row_mask = _mm256_set1_epi32(static_cast<int>(rows));
    __m256i total = _mm256_setzero_si256();
    int x = x0;
    for (; x + 7 <= x1; x += 8) {
      const __m256i counts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + x));
      total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(counts)));
      total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(counts, 1)));
      total = _mm256_add_epi64(total,
                               pair_bit_counts(_mm256_and_si256(eight_words(bits, x), row_mask)));
    }
    return lane_total(total) + summed(n, bits, rows, x, x1);
  }

  // The totals above row y of a column: those above band `totals_band`,
  // plus (sign 1) or minus (sign -1) the pixels of rows `rows` of band
  // `rows_band`. The rows are those of y's band above y, or those from y on
  // when fewer and the band is whole: at most half a band is read.
  struct edge {
    int totals_band;
    int rows_band;
    std::int64_t sign;
    std::uint32_t rows;
  };
  edge edge_at(int y) const {
    const int band = y >> band_shift;
    const int r = y & (band_rows - 1);
    if (r > band_rows / 2 && band + 1 < bands_)
      return {band + 1, band, -1, rows_mask(r, band_rows - 1)};
    return {band, band, 1, r == 0 ? 0u : rows_mask(0, r - 1)};
  }

  // Adds `sign` times an edge's rows in columns x0..x1 to `s`: from the
  // value planes, and from the pixels where the planes do not hold a value.
  void add_band_rows(const edge& e, std::int64_t sign, int x0, int x1, integer_sums& s) const {
    if (e.rows == 0) return;
    const std::size_t row = at(e.rows_band, 0);
    integer_sums rows;
    add_counted(planes_counted(row, e.rows, x0, x1), planes_base_, rows);
    for (int x = x0; x <= x1; ++x)
      add_rows(x, e.rows_band, bits_[row + x] & e.rows & plane_other_[row + x], 1, rows);
    sign *= e.sign;
    s.n += sign * rows.n;
    s.sum += sign * rows.sum;
    s.sum_sq += sign * rows.sum_sq;
  }

  // The plane counts of the rows `rows` whose bit is set, in columns
  // x0..x1 of the band row starting at entry `row`.
  plane_counts planes_counted(std::size_t row, std::uint32_t rows, int x0, int x1) const {
    const plane_row p{&bits_[row], &plane_low_[row], &plane_high_[row], &plane_other_[row]};
    if (rule_->wide_lanes) return counted_planes_avx2(p, rows, x0, x1);
    if (has_popcnt_) return counted_planes_popcnt(p, rows, x0, x1);
    return counted_planes(p, rows, x0, x1);
  }

  // Adds the pixels of column x whose bit is set in `bits` (rows of band
  // `band`), each with `sign`, to `s`: counts, and sums while the pass keeps
  // them.
  void add_rows(int x, int band, std::uint32_t bits, std::int64_t sign, integer_sums& s) const {
    if (bits == 0) return;
    const int* pv = rule_->d.pixelvalue[x].data() + (band << band_shift);
    const bool with_sums = keeps_sums();
    for (; bits != 0; bits &= bits - 1) {
      const std::int64_t v = pv[__builtin_ctz(bits)];
      s.n += sign;
      if (with_sums) {
        s.sum += sign * v;
        s.sum_sq += sign * v * v;
      }
    }
  }

  // Adds the pixels of column x whose bit is set in `bits` (rows of band
  // `band`, its bits already) to `total`: counts, and sums while the pass
  // keeps them, from the value planes where they hold the values.
  void add_held(int x, int band, std::uint32_t bits, integer_sums& total) const {
    if (!keeps_sums()) {
      total.n += __builtin_popcount(bits);
      return;
    }
    add_counted(planes_counted(at(band, 0), ~std::uint32_t{0}, x, x), planes_base_, total);
    add_rows(x, band, bits & plane_other_[at(band, x)], 1, total);
  }

  // The totals above band `band` of column x move by `change`.
  void add(int band, int x, const integer_sums& change) {
    count_above_[at(band, x)] += static_cast<std::int32_t>(change.n);
    if (!keeps_sums()) return;
    sum_above_[at(band, x)] += change.sum;
    sum_sq_above_[at(band, x)] += change.sum_sq;
  }

  // Calls visit(band, first, last) for each band that rows y0..y1 reach,
  // first..last being its rows among them counted from the band's top row.
  template <typename Visit>
  static void for_each_band(int y0, int y1, Visit visit) {
    for (int y = y0; y <= y1;) {
      const int band = y >> band_shift;
      const int last = std::min(y1, ((band + 1) << band_shift) - 1);
      visit(band, y & (band_rows - 1), last & (band_rows - 1));
      y = last + 1;
    }
  }

  // Pointers to the top row of band `band` of column x.
  struct band_top {
    const int* pv;
    const double* sh;
    const std::uint8_t* mk;
  };
  band_top rows_of(int x, int band) const {
    const diffimage& d = rule_->d;
    const int top = band << band_shift;
    const std::uint8_t* mk = d.mask_column(x);
    return {d.pixelvalue[x].data() + top, d.signalheight[x].data() + top,
            mk == nullptr ? nullptr : mk + top};
  }

  // The planes of entry i from the values of its rows.
  void slice(const int* pv, int rows, std::size_t i) {
    const value_planes p = rule_->wide_lanes ? planes_avx2(pv, rows, planes_base_)
                                             : planes_one_by_one(pv, 0, rows, planes_base_);
    plane_low_[i] = p.low;
    plane_high_[i] = p.high;
    plane_other_[i] = p.other;
  }

  // Every band of every column from the current heights. Without column
  // sums the sums stay 0: squares of values that large could overflow them.
  void build() {
    // Every entry is written below: the arrays only take their size.
    const std::size_t entries = static_cast<std::size_t>(bands_) * width_;
    bits_.resize(entries);
    count_above_.resize(entries);
    sum_above_.resize(entries);
    sum_sq_above_.resize(entries);
    const int height = rule_->d.height;
    // The values stay as they are from pass to pass: their planes are
    // sliced once, for the first pass that sums through the bands, band by
    // band while the band's values are at hand.
    bool slicing = false;
    if (keeps_sums() && plane_other_.empty()) {
      // Without a base in 0..largest every value is read from the pixels.
      const std::int64_t base = std::int64_t{rule_->d.underload} + 1;
      slicing = base >= 0 && base <= rule_->largest && base + 3 <= std::numeric_limits<int>::max();
      planes_base_ = slicing ? base : 0;
      plane_low_.assign(entries, 0);
      plane_high_.assign(entries, 0);
      plane_other_.assign(entries, ~std::uint32_t{0});
    }
    if (next_bits_.size() != entries) next_bits_.assign(entries, 0);
    // Every pixel of the scan area took its bits for this pass when the pass
    // before wrote it last; the pixels outside are looked at.
    const diffimage& d = rule_->d;
    for (int x = 0; x < width_; ++x) {
      const bool carried_column = carried_ && x >= d.firstx && x <= d.lastx;
      integer_sums total;
      auto set_above = [&](int band) {
        const std::size_t i = at(band, x);
        count_above_[i] = static_cast<std::int32_t>(total.n);
        sum_above_[i] = total.sum;
        sum_sq_above_[i] = total.sum_sq;
      };
      for_each_band(0, height - 1, [&](int band, int first, int last) {
        set_above(band);
        const int top = band << band_shift;
        const std::size_t i = at(band, x);
        if (carried_column && top >= d.firsty && top + last <= d.lasty) {
          bits_[i] = next_bits_[i];
          add_held(x, band, bits_[i], total);
          return;
        }
        const band_top b = rows_of(x, band);
        if (slicing) slice(b.pv, last + 1, i);
        bits_[i] = counted(*rule_, b.pv, b.sh, b.mk, first, last, keeps_sums(), total);
      });
      // The band that starts at the end of a column of whole bands.
      for (int band = (height + band_rows - 1) >> band_shift; band < bands_; ++band) {
        set_above(band);
        bits_[at(band, x)] = 0;
      }
    }
    ready_ = true;
  }

  int width_, bands_;
  const background_rule* rule_ = nullptr;
  bool ready_ = false;
  bool has_popcnt_ = __builtin_cpu_supports("popcnt");
  std::int64_t safe_columns_ = 1;  // columns summed between two overflow tests
  // One row of `width_` entries per band.
  std::vector<std::uint32_t> bits_;
  std::vector<std::uint32_t> plane_low_, plane_high_, plane_other_;
  // The bits of the next pass's bound as the pass's boxes wrote them, whole
  // for the scan area while `next_whole_`; `carried_` while this pass
  // starts from them.
  std::vector<std::uint32_t> next_bits_;
  double next_bound_ = NAN;
  bool next_whole_ = false;
  bool carried_ = false;
  std::int64_t planes_base_ = 0;
  std::vector<std::int32_t> count_above_;
  std::vector<std::int64_t> sum_above_, sum_sq_above_;
  std::vector<integer_sums> change_;  // per column of the last box
  std::vector<int> moved_;            // its columns whose totals moved
};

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
    const int x0 = origin(first_.x0, steps, nx, width_);
    const int y0 = origin(first_.y0, steps, ny, height_);
    return {x0, static_cast<int>(x0 + nx - 1), y0, static_cast<int>(y0 + ny - 1)};
  }

 private:
  int origin(int o, std::int64_t steps, std::int64_t size, std::int64_t extent) const {
    return static_cast<int>(
        std::min<std::int64_t>(std::max<std::int64_t>(0, o - g_ * steps), extent - size));
  }

  window first_;
  std::int64_t g_, nx_, ny_, width_, height_;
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

  // Invariant: windows before `lo` hold too few; ladder[hi] holds enough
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
  }
  // Each grown window contains the one before, so only the added pixels are
  // counted (and summed: the integer sums do not depend on the order).
  while (!through_bands && acc.s.n < need && can_grow()) {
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
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* mk = mask_column(x);
      double* sh = signalheight[x].data();
      for (int y = 0; y < height; ++y) {
        if (mk[y] != 0) sh[y] = 0.0;
      }
    }
  }
}

void diffimage::pxlclassify_scanbox(int x0, int x1, int y0, int y1, double bound) {
  const window box{x0, x1, y0, y1};
  if (box_inside(*this, box))
    classify_box(*this, background_rule(*this, bound, largest_background_value(*this)), box,
                 nullptr);
}

}  // namespace Kelvo

#ifndef VAZEVEDI_BAND_ROWS_H_
#define VAZEVEDI_BAND_ROWS_H_

// The work on the rows of one band (32 rows) of a column that the bands of
// rows do pixel by pixel: which rows qualify, their counts and sums, the
// heights a box writes, and the values bit-sliced. Each runs four or eight
// rows (or columns) at a time where the processor has AVX2, and row by row
// where it does not.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "background_rule.h"

namespace Kelvo::classification {
// Included by the classification's source file alone, and kept local to
// it: the compiler inlines and specializes these functions there as it does
// the file's own (a low-count frame takes 5 to 10 % longer otherwise).
namespace {

// The bits of rows first..last of a band (0..31).
inline std::uint32_t rows_mask(int first, int last) {
  const int rows = last - first + 1;
  const std::uint32_t low = rows == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << rows) - 1;
  return low << first;
}

// The bits of a band's rows that qualify with the heights a box wrote: in
// this pass (`now`), and with the next pass's bound (`next`).
struct written_bits {
  std::uint32_t now = 0, next = 0;
};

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

// Bit counts of rows whose values the planes hold: of the rows, and of
// those whose difference to the base has bit 0, bit 1 and both bits set.
struct plane_counts {
  std::int64_t n = 0, low = 0, high = 0, both = 0;
};

// One band's words of the bands, side by side by column: the qualifying
// bits and the value planes.
struct plane_row {
  const std::uint32_t* bits;
  const std::uint32_t* low;
  const std::uint32_t* high;
  const std::uint32_t* other;
};

// How a band's rows are worked on, row by row and in vector lanes.

// Rows first..last of one band of a column: pv, sh and mk (null when nothing
// is masked) point at the band's top row, and bit k of a result stands for
// row k. Returns the bits of the rows that qualify and adds to `total` their
// count, and their sums when `with_sums`. One row at a time.
inline std::uint32_t counted_one_by_one(const background_rule& r, const int* pv, const double* sh,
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
__attribute__((target("avx2,popcnt"))) inline std::uint32_t counted_avx2(
    const background_rule& r, const int* pv, const double* sh, const std::uint8_t* mk, int first,
    int last, bool with_sums, integer_sums& total) {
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

// A box's new heights (value - mean) * f written into rows first..last of a
// band, and the bits of the rows that qualify with them (see
// counted_one_by_one).
inline written_bits written_one_by_one(const background_rule& r, const int* pv, double* sh,
                                       const std::uint8_t* mk, int first, int last, double mean,
                                       double f, double next_bound) {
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
__attribute__((target("avx2"))) inline written_bits written_avx2(const background_rule& r,
                                                                 const int* pv, double* sh,
                                                                 const std::uint8_t* mk, int first,
                                                                 int last, double mean, double f,
                                                                 double next_bound) {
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

// The planes of rows first..rows-1. REQUIRES: base + 3 is an int.
inline value_planes planes_one_by_one(const int* pv, int first, int rows, std::int64_t base) {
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
__attribute__((target("avx2"))) inline value_planes planes_avx2(const int* pv, int rows,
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

// The plane counts of the rows `rows` whose bit is set, in columns x0..x1.
// Always inlined, so that it is compiled for the instruction set of its
// caller.
__attribute__((always_inline)) inline plane_counts counted_planes_in(const plane_row& p,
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

__attribute__((target("popcnt"))) inline plane_counts counted_planes_popcnt(const plane_row& p,
                                                                            std::uint32_t rows,
                                                                            int x0, int x1) {
  return counted_planes_in(p, rows, x0, x1);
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
__attribute__((target("avx2,popcnt"))) inline plane_counts counted_planes_avx2(const plane_row& p,
                                                                               std::uint32_t rows,
                                                                               int x0, int x1) {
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
  plane_counts c = counted_planes_in(p, rows, x, x1);
  c.n += lane_total(n);
  c.low += lane_total(low);
  c.high += lane_total(high);
  c.both += lane_total(both);
  return c;
}

// Always inlined, so that it is compiled for the instruction set of its
// caller: with the processor's own bit count where it has one.
__attribute__((always_inline)) inline std::int64_t counted_above_in(const std::int32_t* n,
                                                                    const std::uint32_t* bits,
                                                                    std::uint32_t rows, int x0,
                                                                    int x1) {
  std::int64_t total = 0;
  for (int x = x0; x <= x1; ++x) total += n[x] + __builtin_popcount(bits[x] & rows);
  return total;
}

__attribute__((target("popcnt"))) inline std::int64_t counted_above_popcnt(
    const std::int32_t* n, const std::uint32_t* bits, std::uint32_t rows, int x0, int x1) {
  return counted_above_in(n, bits, rows, x0, x1);
}

// Eight columns at a time, the rest one by one.
__attribute__((target("avx2,popcnt"))) inline std::int64_t counted_above_avx2(
    const std::int32_t* n, const std::uint32_t* bits, std::uint32_t rows, int x0, int x1) {
  const __m256i row_mask = _mm256_set1_epi32(static_cast<int>(rows));
  __m256i total = _mm256_setzero_si256();
  int x = x0;
  for (; x + 7 <= x1; x += 8) {
    const __m256i counts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + x));
    total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(counts)));
    total = _mm256_add_epi64(total, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(counts, 1)));
    total =
        _mm256_add_epi64(total, pair_bit_counts(_mm256_and_si256(eight_words(bits, x), row_mask)));
  }
  return lane_total(total) + counted_above_in(n, bits, rows, x, x1);
}

// One band's totals above it, side by side by column.
struct totals_row {
  const std::int32_t* n;
  const std::int64_t* sum;
  const std::int64_t* sum_sq;
};

// The totals of columns 0..count-1 of `end` minus those of `top`.
inline integer_sums total_differences_in(const totals_row& end, const totals_row& top, int count) {
  integer_sums s;
  for (int x = 0; x < count; ++x) {
    s.n += end.n[x] - top.n[x];
    s.sum += end.sum[x] - top.sum[x];
    s.sum_sq += end.sum_sq[x] - top.sum_sq[x];
  }
  return s;
}

__attribute__((target("avx2"), always_inline)) inline __m256i four(const std::int64_t* v, int x) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
}

__attribute__((target("avx2"), always_inline)) inline __m256i four_counts(const std::int32_t* v,
                                                                          int x) {
  return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)));
}

// Four columns at a time, the rest one by one.
__attribute__((target("avx2"))) inline integer_sums total_differences_avx2(const totals_row& end,
                                                                            const totals_row& top,
                                                                            int count) {
  __m256i n = _mm256_setzero_si256(), sum = n, sum_sq = n;
  int x = 0;
  for (; x + 3 < count; x += 4) {
    n = _mm256_add_epi64(n, _mm256_sub_epi64(four_counts(end.n, x), four_counts(top.n, x)));
    sum = _mm256_add_epi64(sum, _mm256_sub_epi64(four(end.sum, x), four(top.sum, x)));
    sum_sq = _mm256_add_epi64(sum_sq, _mm256_sub_epi64(four(end.sum_sq, x), four(top.sum_sq, x)));
  }
  const totals_row end_rest{end.n + x, end.sum + x, end.sum_sq + x};
  const totals_row top_rest{top.n + x, top.sum + x, top.sum_sq + x};
  integer_sums s = total_differences_in(end_rest, top_rest, count - x);
  s.n += lane_total(n);
  s.sum += lane_total(sum);
  s.sum_sq += lane_total(sum_sq);
  return s;
}

// Bit i of the result: word i of `a & b & rows` is not zero (count <= 64).
inline std::uint64_t words_set_in(const std::uint32_t* a, const std::uint32_t* b,
                                  std::uint32_t rows, int first, int count) {
  std::uint64_t set = 0;
  for (int i = first; i < count; ++i)
    set |= static_cast<std::uint64_t>((a[i] & b[i] & rows) != 0) << i;
  return set;
}

// Eight words at a time, the rest one by one.
__attribute__((target("avx2"))) inline std::uint64_t words_set_avx2(const std::uint32_t* a,
                                                                    const std::uint32_t* b,
                                                                    std::uint32_t rows,
                                                                    int count) {
  const __m256i row_mask = _mm256_set1_epi32(static_cast<int>(rows));
  std::uint64_t set = 0;
  int i = 0;
  for (; i + 7 < count; i += 8) {
    const __m256i w = _mm256_and_si256(_mm256_and_si256(eight_words(a, i), eight_words(b, i)),
                                       row_mask);
    const std::uint32_t zero = sign_bits(_mm256_cmpeq_epi32(w, _mm256_setzero_si256()));
    set |= static_cast<std::uint64_t>(~zero & 0xffu) << i;
  }
  return set | words_set_in(a, b, rows, i, count);
}

// The routes chosen by the instruction set.

// The bits of the rows first..last that qualify, counted and, when
// `with_sums`, summed into `total` (see counted_one_by_one).
inline std::uint32_t counted(const background_rule& r, const int* pv, const double* sh,
                             const std::uint8_t* mk, int first, int last, bool with_sums,
                             integer_sums& total) {
  if (r.wide_lanes && mk != nullptr)
    return counted_avx2<true>(r, pv, sh, mk, first, last, with_sums, total);
  if (r.wide_lanes) return counted_avx2<false>(r, pv, sh, mk, first, last, with_sums, total);
  return counted_one_by_one(r, pv, sh, mk, first, last, with_sums, total);
}

// A box's new heights written into rows first..last of a band, and their
// bits (see written_one_by_one).
inline written_bits written(const background_rule& r, const int* pv, double* sh,
                            const std::uint8_t* mk, int first, int last, double mean, double f,
                            double next_bound) {
  if (r.wide_lanes && mk != nullptr)
    return written_avx2<true>(r, pv, sh, mk, first, last, mean, f, next_bound);
  if (r.wide_lanes) return written_avx2<false>(r, pv, sh, mk, first, last, mean, f, next_bound);
  return written_one_by_one(r, pv, sh, mk, first, last, mean, f, next_bound);
}

// The planes of a band's rows 0..rows-1. REQUIRES: base + 3 is an int.
inline value_planes sliced(const int* pv, int rows, std::int64_t base, bool wide_lanes) {
  return wide_lanes ? planes_avx2(pv, rows, base) : planes_one_by_one(pv, 0, rows, base);
}

// Adds the rows' count and sums to `s`. The base is at most the largest
// value a pass sums, so no product overflows where the value sums do not.
inline void add_counted(const plane_counts& c, std::int64_t base, integer_sums& s) {
  // d = low bit + 2 * high bit: d^2 = low + 4 * high + 4 * both.
  const std::int64_t d = c.low + 2 * c.high;
  const std::int64_t d_sq = c.low + 4 * c.high + 4 * c.both;
  s.n += c.n;
  s.sum += c.n * base + d;
  s.sum_sq += c.n * base * base + 2 * base * d + d_sq;
}

// The plane counts of the rows `rows` whose bit is set, in columns x0..x1.
inline plane_counts counted_planes(const plane_row& p, std::uint32_t rows, int x0, int x1,
                                   bool wide_lanes, bool popcnt) {
  if (wide_lanes) return counted_planes_avx2(p, rows, x0, x1);
  if (popcnt) return counted_planes_popcnt(p, rows, x0, x1);
  return counted_planes_in(p, rows, x0, x1);
}

// The count of the qualifying pixels above a row over columns x0..x1:
// each column's count above the row's band, `n`, plus its bits of the
// band's rows above the row, `bits & rows`.
inline std::int64_t counted_above(const std::int32_t* n, const std::uint32_t* bits,
                                  std::uint32_t rows, int x0, int x1, bool wide_lanes,
                                  bool popcnt) {
  if (wide_lanes) return counted_above_avx2(n, bits, rows, x0, x1);
  if (popcnt) return counted_above_popcnt(n, bits, rows, x0, x1);
  return counted_above_in(n, bits, rows, x0, x1);
}

// The totals of columns 0..count-1 of `end` minus those of `top`.
inline integer_sums total_differences(const totals_row& end, const totals_row& top, int count,
                                      bool wide_lanes) {
  if (wide_lanes) return total_differences_avx2(end, top, count);
  return total_differences_in(end, top, count);
}

// Bit i: word i of `a & b & rows` is not zero, for words 0..count-1
// (count <= 64).
inline std::uint64_t words_set(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t rows,
                               int count, bool wide_lanes) {
  if (wide_lanes) return words_set_avx2(a, b, rows, count);
  return words_set_in(a, b, rows, 0, count);
}

}  // namespace
}  // namespace Kelvo::classification

#endif  // VAZEVEDI_BAND_ROWS_H_

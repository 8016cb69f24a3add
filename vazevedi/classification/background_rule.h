#ifndef VAZEVEDI_BACKGROUND_RULE_H_
#define VAZEVEDI_BACKGROUND_RULE_H_

// What the classification of a pass sums: windows of the image, the rule
// that lets a pixel into the background statistics, and the sums kept of
// the pixels it lets in.

#include <algorithm>
#include <cstdint>

#include "vazevedi/diffimage.h"

namespace Kelvo::classification {
// Included by the classification's source file alone, and kept local to
// it: the compiler inlines and specializes these functions there as it does
// the file's own (a low-count frame takes 5 to 10 % longer otherwise).
namespace {

// A window of the image, both ends included.
struct window {
  int x0, x1, y0, y1;
};

inline std::int64_t area_of(const window& w) {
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

// Adds `sign` times t to s.
inline void add_sums(integer_sums& s, const integer_sums& t, std::int64_t sign = 1) {
  s.n += sign * t.n;
  s.sum += sign * t.sum;
  s.sum_sq += sign * t.sum_sq;
}

// When integer sums equal the ordered double sums. Every partial sum of the
// ordered summation is an integer; a double holds it exactly while its
// magnitude is at most 2^53, and then no addition rounds. The squares are not
// negative, so their partial sums never exceed their total. For any integer
// v, |v| <= v * v, so every partial sum of the values, whatever their signs,
// is bounded by the total of the squares as well. One test therefore covers
// both sums: the integer sum of the squares is at most 2^53.
constexpr std::int64_t exact_limit = std::int64_t{1} << 53;

inline bool equals_ordered_doubles(const integer_sums& s) { return s.sum_sq <= exact_limit; }

// Values up to this magnitude have squares below 2^53, exact in doubles.
constexpr std::int64_t largest_exact_square_root = std::int64_t{1} << 26;

inline window_sums as_doubles(const integer_sums& s) {
  return {s.n, static_cast<double>(s.sum), static_cast<double>(s.sum_sq)};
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

}  // namespace
}  // namespace Kelvo::classification

#endif  // VAZEVEDI_BACKGROUND_RULE_H_

#ifndef VAZEVEDI_NUMBER_RULES_H_
#define VAZEVEDI_NUMBER_RULES_H_

// How the analysis and its reports turn doubles into ints and order doubles
// that may be NaN: one definition each, so that every product rounds and
// ranks alike.

#include <climits>
#include <cmath>

namespace Kelvo {

// Truncation toward zero, held inside the int range (a box whose background
// values are all equal yields infinite signal heights); NaN becomes 0.
inline int truncate_to_int(double value) {
  if (!(value == value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// Truncation toward zero, then clamped to lo..hi; NaN gives lo. Clamping
// before the conversion keeps huge values from overflowing the int.
inline int truncate_clamped(double value, int lo, int hi) {
  if (!(value >= lo)) return lo;
  if (value >= hi) return hi;
  return static_cast<int>(value);
}

// Ascending order that is total even with NaN (placed after everything), so
// that sorts and selections stay well defined on whatever the analysis made.
inline bool ascending_nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace Kelvo

#endif  // VAZEVEDI_NUMBER_RULES_H_

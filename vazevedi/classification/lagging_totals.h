#ifndef VAZEVEDI_LAGGING_TOTALS_H_
#define VAZEVEDI_LAGGING_TOTALS_H_

// What the boxes of one strip of columns changed in the totals of the bands
// below them, not yet added to those bands.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "background_rule.h"

namespace Kelvo::classification {
// Included by the classification's source file alone, and kept local to it.
namespace {

// A box that flips pixels in or out of the background moves the totals of
// every band below it in its columns. The boxes of a pass go down one strip
// of columns after another, so each band would take the change of every box
// above it. Instead the change waits here, per column of the strip, for the
// bands from `from` on, and each band takes it once: when a later box of
// the strip passes the band, or when the strip ends. Counts and sums that
// read the totals of a band add what still lags for it (`lagging`).
class lagging_totals {
 public:
  // Nothing lags (a new pass has rebuilt every total).
  void clear() {
    x0_ = 0;
    x1_ = -1;
    moved_.clear();
  }

  // A box of columns x0..x1 moved its columns' totals by `change` (one
  // entry per column) for bands `below` on. `add(band, x, change)` adds a
  // change to a band's totals of column x.
  template <typename Add>
  void box_moved(int x0, int x1, int below, const std::vector<integer_sums>& change, int bands,
                 Add add) {
    if (x0 != x0_ || x1 != x1_ || below < from_) {
      // A new strip, or a box above the lagging bands: what lags goes into
      // all its bands, and the box's change starts lagging anew.
      catch_up(bands, add);
      x0_ = x0;
      x1_ = x1;
      from_ = below;
      change_.assign(change.size(), integer_sums{});
    }
    catch_up(below, add);
    moved_.clear();
    before_.assign(change_.size() + 1, integer_sums{});
    for (std::size_t i = 0; i < change_.size(); ++i) {
      add_sums(change_[i], change[i]);
      if (moves(change_[i])) moved_.push_back(static_cast<int>(i));
      before_[i + 1] = before_[i];
      add_sums(before_[i + 1], change_[i]);
    }
  }

  // What lags in the totals above band `band` of columns x0..x1.
  integer_sums lagging(int band, int x0, int x1) const {
    if (moved_.empty() || band < from_) return {};
    const int first = std::max(x0, x0_);
    const int last = std::min(x1, x1_);
    if (first > last) return {};
    integer_sums lag = before_[static_cast<std::size_t>(last - x0_ + 1)];
    add_sums(lag, before_[static_cast<std::size_t>(first - x0_)], -1);
    return lag;
  }

 private:
  static bool moves(const integer_sums& c) { return c.n != 0 || c.sum != 0 || c.sum_sq != 0; }

  // Bands from_..end-1 take the change that lags for them.
  template <typename Add>
  void catch_up(int end, Add add) {
    for (int band = from_; band < end; ++band) {
      for (int i : moved_) add(band, x0_ + i, change_[static_cast<std::size_t>(i)]);
    }
    from_ = std::max(from_, end);
  }

  int x0_ = 0, x1_ = -1;  // the strip's columns; none while x1_ < x0_
  int from_ = 0;          // the first band the change is not yet in
  std::vector<integer_sums> change_;  // per column of the strip
  std::vector<integer_sums> before_;  // change_ summed over the columns before each
  std::vector<int> moved_;            // the strip's columns whose change is not 0
};

}  // namespace
}  // namespace Kelvo::classification

#endif  // VAZEVEDI_LAGGING_TOTALS_H_

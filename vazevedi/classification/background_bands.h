#ifndef VAZEVEDI_BACKGROUND_BANDS_H_
#define VAZEVEDI_BACKGROUND_BANDS_H_

// The bands of rows through which the classification counts and sums the
// windows of boxes that grow far.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "background_rule.h"
#include "band_rows.h"
#include "column_ahead.h"
#include "lagging_totals.h"

namespace Kelvo::classification {
// Included by the classification's source file alone, and kept local to
// it: the compiler inlines and specializes these functions there as it does
// the file's own (a low-count frame takes 5 to 10 % longer otherwise).
namespace {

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
// of its columns by what changed, the pixels whose bit flipped (through
// lagging_totals, as the boxes below it pass those bands). While it
// writes, it also takes its rows' bits for the next pass's bound, which the
// next pass starts from. The sums of a window's edge rows come from the
// values bit-sliced (value_planes), read from the pixels only where the
// planes do not hold a value.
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
    const std::int64_t end = qualifying_above(w.y1 + 1, w.x0, w.x1);
    return end - qualifying_above(w.y0, w.x0, w.x1);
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
      const integer_sums between = total_differences(
          totals_at(end.totals_band, x0), totals_at(top.totals_band, x0), x1 - x0 + 1,
          rule_->wide_lanes);
      add_sums(s, between);
      add_sums(s, lagging_.lagging(end.totals_band, x0, x1));
      add_sums(s, lagging_.lagging(top.totals_band, x0, x1), -1);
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
    // The box's words of bits lie band by band, a row of the bands apart:
    // asked for at once, they are at hand when the columns reach them.
    for (int band = first_band; band <= last_band; ++band) {
      ask_for_rows(&bits_[at(band, box.x0)], static_cast<int>(columns));
      ask_for_rows(&next_bits_[at(band, box.x0)], static_cast<int>(columns));
      // The totals of the box's later bands take its change column by column.
      if (band > first_band) ask_for_totals(band, box.x0, static_cast<int>(columns));
    }
    for (int x = box.x0; x <= box.x1; ++x) {
      if (x + columns_ahead <= box.x1) ask_for_column(d, x + columns_ahead, box.y0, box.y1);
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
        const std::uint32_t rows = rows_mask(first, last);
        std::uint32_t& next = next_bits_[at(band, x)];
        next = (next & ~rows) | w.next;
        std::uint32_t& bits = bits_[at(band, x)];
        const std::uint32_t old_bits = bits & rows;
        add_rows(x, band, w.now & ~old_bits, 1, change);
        add_rows(x, band, old_bits & ~w.now, -1, change);
        bits = (bits & ~rows) | w.now;
      });
    }
    // The later bands of the box's columns take its change as later boxes
    // pass them.
    lagging_.box_moved(box.x0, box.x1, last_band + 1, change_, bands_,
                       [this](int band, int x, const integer_sums& c) { add(band, x, c); });
  }

 private:
  static constexpr int band_shift = 5;
  static constexpr int band_rows = 1 << band_shift;

  std::size_t at(int band, int x) const { return static_cast<std::size_t>(band) * width_ + x; }
  bool keeps_sums() const { return rule_->column_sums; }
  static std::uint32_t rows_before(int y) {
    return (std::uint32_t{1} << (y & (band_rows - 1))) - 1;
  }

  // The totals above band `band`, from column x on.
  totals_row totals_at(int band, int x) const {
    const std::size_t i = at(band, x);
    return {&count_above_[i], &sum_above_[i], &sum_sq_above_[i]};
  }

  // The count of the qualifying pixels above row y in columns x0..x1.
  std::int64_t qualifying_above(int y, int x0, int x1) const {
    const int band = y >> band_shift;
    const std::int32_t* n = &count_above_[at(band, 0)];
    const std::uint32_t* bits = &bits_[at(band, 0)];
    return counted_above(n, bits, rows_before(y), x0, x1, rule_->wide_lanes, has_popcnt_) +
           lagging_.lagging(band, x0, x1).n;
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
    // The columns whose edge rows hold other values, found 64 at a time.
    for (int first = x0; first <= x1; first += 64) {
      const int count = std::min(64, x1 - first + 1);
      const std::size_t i = row + first;
      for (std::uint64_t set = words_set(&bits_[i], &plane_other_[i], e.rows, count,
                                         rule_->wide_lanes);
           set != 0; set &= set - 1) {
        const int x = first + __builtin_ctzll(set);
        add_rows(x, e.rows_band, bits_[row + x] & e.rows & plane_other_[row + x], 1, rows);
      }
    }
    add_sums(s, rows, sign * e.sign);
  }

  // The bits and planes of the band row starting at entry `row`.
  plane_row planes_of(std::size_t row) const {
    return {&bits_[row], &plane_low_[row], &plane_high_[row], &plane_other_[row]};
  }

  // The plane counts of the rows `rows` whose bit is set, in columns
  // x0..x1 of the band row starting at entry `row`.
  plane_counts planes_counted(std::size_t row, std::uint32_t rows, int x0, int x1) const {
    return counted_planes(planes_of(row), rows, x0, x1, rule_->wide_lanes, has_popcnt_);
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

  // Asks for the totals above band `band` of `columns` columns from x on.
  void ask_for_totals(int band, int x, int columns) const {
    ask_for_rows(&count_above_[at(band, x)], columns);
    if (!keeps_sums()) return;
    ask_for_rows(&sum_above_[at(band, x)], columns);
    ask_for_rows(&sum_sq_above_[at(band, x)], columns);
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
    const value_planes p = sliced(pv, rows, planes_base_, rule_->wide_lanes);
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
    column_totals_.assign(static_cast<std::size_t>(width_), integer_sums{});
    lagging_.clear();
    // Every pixel of the scan area took its bits for this pass when the pass
    // before wrote it last: the whole bands of its rows, in its columns, take
    // them band by band, the columns side by side. The pixels outside are
    // looked at, column by column.
    const diffimage& d = rule_->d;
    const int column_bands = bands_of_column();
    int carried_first = 0, carried_end = 0;
    if (carried_ && d.firstx <= d.lastx) {
      carried_first = (d.firsty + band_rows - 1) >> band_shift;
      carried_end = carried_first;
      while (carried_end < column_bands && band_end_row(carried_end) <= d.lasty) ++carried_end;
    }
    const bool any_carried = carried_first < carried_end;
    auto top_bands_of = [&](int x) {
      const bool carried_column = any_carried && x >= d.firstx && x <= d.lastx;
      return column_bands_to_build{x, 0, carried_column ? carried_first : column_bands};
    };
    for (int x = 0; x < width_; ++x) {
      build_column(top_bands_of(x), x + 1 < width_ ? top_bands_of(x + 1) : no_column, slicing);
    }
    if (any_carried) {
      if (has_popcnt_) {
        carry_bands_popcnt(carried_first, carried_end);
      } else {
        carry_bands_in(carried_first, carried_end);
      }
      auto bottom_bands_of = [&](int x) {
        return column_bands_to_build{x, carried_end, column_bands};
      };
      for (int x = d.firstx; x <= d.lastx; ++x) {
        build_column(bottom_bands_of(x), x < d.lastx ? bottom_bands_of(x + 1) : no_column, slicing);
      }
    }
    ready_ = true;
  }

  // Bands first..end-1 of the scan area's columns take the bits carried
  // from the pass before, band by band, the columns side by side; their
  // totals run on in each column. The sums of the rows the value planes
  // hold come from bit counts. Always inlined, so that it is compiled for
  // the instruction set of its caller.
  __attribute__((always_inline)) void carry_bands_in(int first, int end) {
    const diffimage& d = rule_->d;
    for (int band = first; band < end; ++band) {
      for (int x = d.firstx; x <= d.lastx; ++x) {
        const std::size_t i = at(band, x);
        integer_sums& total = column_totals_[static_cast<std::size_t>(x)];
        set_above(i, total);
        const std::uint32_t bits = next_bits_[i];
        bits_[i] = bits;
        if (keeps_sums() && x + carry_columns_ahead <= d.lastx) {
          ask_for_values_outside_planes(x + carry_columns_ahead, band);
        }
        if (bits == 0) continue;
        if (!keeps_sums()) {
          total.n += __builtin_popcount(bits);
          continue;
        }
        add_counted(counted_planes_in(planes_of(at(band, 0)), ~std::uint32_t{0}, x, x),
                    planes_base_, total);
        add_rows(x, band, bits & plane_other_[i], 1, total);
      }
    }
  }

  // How far ahead of its column a carry asks for the values its planes do
  // not hold: they are read from the pixels, each column a whole image
  // column away from the last.
  static constexpr int carry_columns_ahead = 8;

  // Asks for the rows of band `band` of column x when the carried bits take
  // values there that the planes do not hold.
  void ask_for_values_outside_planes(int x, int band) const {
    const std::size_t i = at(band, x);
    if ((next_bits_[i] & plane_other_[i]) == 0) return;
    ask_for_rows(rows_of(x, band).pv, rows_in_band(band));
  }

  __attribute__((target("popcnt"))) void carry_bands_popcnt(int first, int end) {
    carry_bands_in(first, end);
  }

  // The bands that hold rows of a column (the band that starts at the end
  // of a column of whole bands holds none).
  int bands_of_column() const { return (rule_->d.height + band_rows - 1) >> band_shift; }

  // The last row of band `band` within the image.
  int band_end_row(int band) const {
    return std::min(rule_->d.height - 1, ((band + 1) << band_shift) - 1);
  }

  // How many rows of the image band `band` holds.
  int rows_in_band(int band) const { return band_end_row(band) - (band << band_shift) + 1; }

  // Entry i takes the totals above its band.
  void set_above(std::size_t i, const integer_sums& total) {
    count_above_[i] = static_cast<std::int32_t>(total.n);
    sum_above_[i] = total.sum;
    sum_sq_above_[i] = total.sum_sq;
  }

  // How far ahead of the band it counts a build asks for the pixels, on
  // into the next column it builds: the first build of a pass reads every
  // pixel, and a band's 32 rows are too short a run for the processor's own
  // prefetching to keep up.
  static constexpr int build_bands_ahead = 4;

  // Asks for the rows of band `band` of column x: values, heights and mask.
  void ask_for_band(int x, int band) const {
    const band_top b = rows_of(x, band);
    ask_for_rows(b.pv, rows_in_band(band));
    ask_for_rows(b.sh, rows_in_band(band));
    if (b.mk != nullptr) ask_for_rows(b.mk, rows_in_band(band));
  }

  // Bands first..end-1 of column x.
  struct column_bands_to_build {
    int x, first, end;
  };
  static constexpr column_bands_to_build no_column{-1, 0, 0};

  // Asks for the band `ahead` bands past band `band` of `now`, in `next`
  // (the bands the build goes on with) once it lies past `now`'s end.
  void ask_for_band_ahead(const column_bands_to_build& now, const column_bands_to_build& next,
                          int band) const {
    const int ahead = band + build_bands_ahead;
    if (ahead < now.end) {
      ask_for_band(now.x, ahead);
    } else if (next.x >= 0 && next.first + (ahead - now.end) < next.end) {
      ask_for_band(next.x, next.first + (ahead - now.end));
    }
  }

  // The bands `c` of a column from the pixels, the column's totals running
  // on from the bands above; when they end at the column's last band, also
  // the band that starts at the end of a column of whole bands. `next` is
  // what the build goes on with, asked for ahead.
  void build_column(const column_bands_to_build& c, const column_bands_to_build& next,
                    bool slicing) {
    const int x = c.x, end = c.end;
    integer_sums& total = column_totals_[static_cast<std::size_t>(x)];
    const int column_bands = bands_of_column();
    for (int band = c.first; band < end; ++band) {
      const std::size_t i = at(band, x);
      set_above(i, total);
      const int rows = rows_in_band(band);
      const band_top b = rows_of(x, band);
      ask_for_band_ahead(c, next, band);
      if (slicing) slice(b.pv, rows, i);
      bits_[i] = counted(*rule_, b.pv, b.sh, b.mk, 0, rows - 1, keeps_sums(), total);
    }
    if (end < column_bands) return;
    for (int band = column_bands; band < bands_; ++band) {
      set_above(at(band, x), total);
      bits_[at(band, x)] = 0;
    }
  }

  int width_, bands_;
  const background_rule* rule_ = nullptr;
  bool ready_ = false;
  bool has_popcnt_ = __builtin_cpu_supports("popcnt");
  std::int64_t safe_columns_ = 1;  // columns summed between two overflow tests
  // One row of `width_` entries per band.
  std::vector<std::uint32_t> bits_;
  std::vector<std::uint32_t> plane_low_, plane_high_, plane_other_;
  std::int64_t planes_base_ = 0;
  // The bits of the next pass's bound as the pass's boxes wrote them, whole
  // for the scan area while `next_whole_`; `carried_` while this pass
  // starts from them.
  std::vector<std::uint32_t> next_bits_;
  double next_bound_ = NAN;
  bool next_whole_ = false;
  bool carried_ = false;
  std::vector<std::int32_t> count_above_;
  std::vector<std::int64_t> sum_above_, sum_sq_above_;
  std::vector<integer_sums> change_;  // per column of the last box
  lagging_totals lagging_;            // what the boxes' changes owe the bands below
  std::vector<integer_sums> column_totals_;  // running down each column in a build
};

}  // namespace
}  // namespace Kelvo::classification

#endif  // VAZEVEDI_BACKGROUND_BANDS_H_

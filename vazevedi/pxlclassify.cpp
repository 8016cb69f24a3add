// Pixel classification: every pixel of the scan area gets a signal height from
// the mean and standard deviation of the background in square boxes that tile
// the scan area, pass after pass with smaller boxes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

constexpr int max_passes = 3;  // scanbox_size and bg_upper hold three entries

// A pixel enters the background statistics only while all three hold; the
// comparisons are strict and written so that a NaN signal height fails.
inline bool qualifies(int value, double sig, double bound, int underload, int overload) {
  return bound > sig && underload < value && value < overload;
}

// A window of the image, both ends included.
struct window {
  int x0, x1, y0, y1;
};

// Origin of a window grown by g on each side to `size` pixels and pushed
// back inside an image `extent` pixels long.
int grown_origin(int origin, std::int64_t g, std::int64_t size, int extent) {
  return static_cast<int>(
      std::min<std::int64_t>(std::max<std::int64_t>(0, origin - g), extent - size));
}

// Qualifying pixels of a window, counted, and summed in the fixed order x
// outer, y inner (the sums are rounded, so the order matters).
struct window_sums {
  std::int64_t n = 0;
  double sum = 0.0;
  double sum_sq = 0.0;
};

// Per-column running counts and sums of the qualifying pixels of one pass,
// for boxes whose window grows far beyond the box (an image mostly at or
// below the underload or at or above the overload): each query then costs
// one subtraction per column instead of a scan of the whole window. A
// column is rebuilt on demand from the first row a box has rewritten since.
class background_columns {
 public:
  // Counting through the columns pays once a window is this many times the box.
  static constexpr std::int64_t min_area_factor = 16;

  background_columns(const diffimage& image, double bound)
      : image_(image),
        bound_(bound),
        // Squares and sums stay exact integers only for 17-bit values.
        exact_sums_(image.underload >= -65536 && image.overload <= 65536),
        count_(image.width),
        sum_(image.width),
        sum_sq_(image.width),
        counts_stale_from_(image.width, 0),
        sums_stale_from_(image.width, 0) {}

  // A box has rewritten the signal heights of these columns from row y0 on.
  void invalidate(int x0, int x1, int y0) {
    for (int x = x0; x <= x1; ++x) {
      counts_stale_from_[x] = std::min(counts_stale_from_[x], y0);
      sums_stale_from_[x] = std::min(sums_stale_from_[x], y0);
    }
  }

  std::int64_t count(const window& w) {
    std::int64_t n = 0;
    for (int x = w.x0; x <= w.x1; ++x) {
      refresh_counts(x, w.y1);
      n += count_[x][w.y1 + 1] - count_[x][w.y0];
    }
    return n;
  }

  // The window's sums as the ordered summation gives them. Every partial sum
  // of integers below 2^53 is exact in double, so the ordered sums equal the
  // integer sums whenever the sum of squares stays below 2^53 (which also
  // bounds the sum of the values). False when that cannot be shown.
  bool exact(const window& w, window_sums& out) {
    if (!exact_sums_) return false;
    constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
    std::int64_t n = 0, sum = 0, sum_sq = 0;
    for (int x = w.x0; x <= w.x1; ++x) {
      refresh_counts(x, w.y1);
      refresh_sums(x, w.y1);
      n += count_[x][w.y1 + 1] - count_[x][w.y0];
      sum += sum_[x][w.y1 + 1] - sum_[x][w.y0];
      sum_sq += sum_sq_[x][w.y1 + 1] - sum_sq_[x][w.y0];
      if (sum_sq >= exact_limit) return false;
    }
    out.n = n;
    out.sum = static_cast<double>(sum);
    out.sum_sq = static_cast<double>(sum_sq);
    return true;
  }

 private:
  bool qualifies_at(int x, int y) const {
    return qualifies(image_.pixelvalue[x][y], image_.signalheight[x][y], bound_,
                     image_.underload, image_.overload);
  }

  // Brings the running count of column x up to date through row `through`.
  void refresh_counts(int x, int through) {
    if (count_[x].empty()) count_[x].assign(static_cast<std::size_t>(image_.height) + 1, 0);
    std::int32_t* c = count_[x].data();
    for (int y = counts_stale_from_[x]; y <= through; ++y) c[y + 1] = c[y] + qualifies_at(x, y);
    counts_stale_from_[x] = std::max(counts_stale_from_[x], through + 1);
  }

  // The same for the running sums, which only a final window needs.
  void refresh_sums(int x, int through) {
    if (sum_[x].empty()) {
      sum_[x].assign(static_cast<std::size_t>(image_.height) + 1, 0);
      sum_sq_[x].assign(static_cast<std::size_t>(image_.height) + 1, 0);
    }
    std::int64_t* s = sum_[x].data();
    std::int64_t* q = sum_sq_[x].data();
    for (int y = sums_stale_from_[x]; y <= through; ++y) {
      const std::int64_t v = qualifies_at(x, y) ? image_.pixelvalue[x][y] : 0;
      s[y + 1] = s[y] + v;
      q[y + 1] = q[y] + v * v;
    }
    sums_stale_from_[x] = std::max(sums_stale_from_[x], through + 1);
  }

  const diffimage& image_;
  double bound_;
  bool exact_sums_;
  std::vector<std::vector<std::int32_t>> count_;
  std::vector<std::vector<std::int64_t>> sum_;
  std::vector<std::vector<std::int64_t>> sum_sq_;
  // First row of each column whose running values are out of date.
  std::vector<int> counts_stale_from_;
  std::vector<int> sums_stale_from_;
};

// Sums of non-negative integers below 2^53 come out of a double summation
// in any order exactly as the integer sums: every partial sum is an integer
// no larger than the total and so exactly representable. With qualifying
// values from 0 to 65535 (underload at least -1, overload at most 65536),
// the sums are therefore taken in integers, free of the latency chain of
// ordered double additions, whenever the sum of squares stays below 2^53
// (it bounds the plain sum too).
bool integer_sums_apply(const diffimage& d) { return d.underload >= -1 && d.overload <= 65536; }

bool integer_sums(const diffimage& d, const window& w, double bound, window_sums& out) {
  constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
  std::int64_t n = 0;
  std::int64_t sum = 0;
  std::int64_t sum_sq = 0;
  for (int x = w.x0; x <= w.x1; ++x) {
    const int* pv = d.pixelvalue[x].data();
    const double* sh = d.signalheight[x].data();
    for (int y = w.y0; y <= w.y1; ++y) {
      const bool q = qualifies(pv[y], sh[y], bound, d.underload, d.overload);
      const std::int64_t v = q ? pv[y] : 0;
      n += q;
      sum += v;
      sum_sq += v * v;
    }
  }
  if (sum_sq >= exact_limit) return false;
  out.n = n;
  out.sum = static_cast<double>(sum);
  out.sum_sq = static_cast<double>(sum_sq);
  return true;
}

// Sums over the qualifying pixels of a window, x outer and y inner.
window_sums sum_window(const diffimage& d, const window& w, double bound) {
  window_sums s;
  if (integer_sums_apply(d) && integer_sums(d, w, bound, s)) return s;
  for (int x = w.x0; x <= w.x1; ++x) {
    const int* pv = d.pixelvalue[x].data();
    const double* sh = d.signalheight[x].data();
    for (int y = w.y0; y <= w.y1; ++y) {
      if (qualifies(pv[y], sh[y], bound, d.underload, d.overload)) {
        const double v = pv[y];
        ++s.n;
        s.sum += v;
        s.sum_sq += v * v;  // in double: an int square overflows above 46340
      }
    }
  }
  return s;
}

std::int64_t count_window(const diffimage& d, const window& w, double bound) {
  std::int64_t n = 0;
  for (int x = w.x0; x <= w.x1; ++x) {
    const int* pv = d.pixelvalue[x].data();
    const double* sh = d.signalheight[x].data();
    for (int y = w.y0; y <= w.y1; ++y) n += qualifies(pv[y], sh[y], bound, d.underload, d.overload);
  }
  return n;
}

std::int64_t area_of(const window& w) {
  return static_cast<std::int64_t>(w.x1 - w.x0 + 1) * (w.y1 - w.y0 + 1);
}

// The window grown by g on every side to nx by ny pixels, pushed back
// inside the image.
window grown(const window& w, std::int64_t g, std::int64_t nx, std::int64_t ny,
             const diffimage& d) {
  const int wx = grown_origin(w.x0, g, nx, d.width);
  const int wy = grown_origin(w.y0, g, ny, d.height);
  return {wx, static_cast<int>(wx + nx - 1), wy, static_cast<int>(wy + ny - 1)};
}

// The rest of a long growth, starting with the window `first`: lays out every
// later window that still fits, then finds by bisection the first one holding
// `need` qualifying pixels, or else the last. The windows are nested, so their
// counts never decrease and bisection finds the window the step-by-step
// growth stops at. Its count goes to `n`.
window last_growth(const window& first, std::int64_t g, std::int64_t nx, std::int64_t ny,
                   std::int64_t need, const diffimage& d, background_columns& columns,
                   std::int64_t& n) {
  std::vector<window> ladder{first};
  while (nx + 2 * g <= d.width && ny + 2 * g <= d.height) {
    nx += 2 * g;
    ny += 2 * g;
    ladder.push_back(grown(ladder.back(), g, nx, ny, d));
  }
  std::size_t lo = 0;
  std::size_t hi = ladder.size() - 1;
  std::int64_t hi_count = columns.count(ladder[hi]);
  if (hi_count < need) {
    n = hi_count;
    return ladder[hi];
  }
  // Invariant: ladder[hi] holds enough; every window before lo holds too few.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::int64_t mid_count = columns.count(ladder[mid]);
    if (mid_count >= need) {
      hi = mid;
      hi_count = mid_count;
    } else {
      lo = mid + 1;
    }
  }
  n = hi_count;
  return ladder[hi];
}

// Signal heights of one box from the background statistics of its window.
// `columns` (may be null) speeds up windows that grow far beyond the box.
void classify_box(diffimage& d, const window& box, double bound, background_columns* columns) {
  // Most boxes need no growth, and then the box's sums are the final ones.
  window_sums stats = sum_window(d, box, bound);

  // Too few background pixels: grow the window by g on every side, pushed
  // back inside the image, until two thirds of the box's pixel count qualify.
  // The window stops at the last size that fits in the image. Each grown
  // window contains the one before, so only the added pixels are counted.
  std::int64_t nx = box.x1 - box.x0 + 1;
  std::int64_t ny = box.y1 - box.y0 + 1;
  const std::int64_t need = 2 * nx * ny / 3;
  const std::int64_t g = std::min(nx, ny) / 3;
  const std::int64_t large_area = background_columns::min_area_factor * nx * ny;
  window win = box;
  std::int64_t n = stats.n;
  while (n < need && g > 0 && nx + 2 * g <= d.width && ny + 2 * g <= d.height) {
    nx += 2 * g;
    ny += 2 * g;
    const window next = grown(win, g, nx, ny, d);
    if (columns != nullptr && area_of(next) >= large_area) {
      win = last_growth(next, g, nx, ny, need, d, *columns, n);
      break;
    }
    // The ring between the two windows: whole columns left and right of
    // the old window, and the strips above and below it.
    n += count_window(d, {next.x0, win.x0 - 1, next.y0, next.y1}, bound);
    n += count_window(d, {win.x1 + 1, next.x1, next.y0, next.y1}, bound);
    n += count_window(d, {win.x0, win.x1, next.y0, win.y0 - 1}, bound);
    n += count_window(d, {win.x0, win.x1, win.y1 + 1, next.y1}, bound);
    win = next;
  }
  // No background at all: the box keeps the heights it has.
  if (n == 0) return;
  if (n != stats.n) {
    const bool summed = columns != nullptr && area_of(win) >= large_area &&
                        columns->exact(win, stats);
    if (!summed) stats = sum_window(d, win, bound);
  }

  // No special case for sd == 0: f is +inf and the heights become +inf, -inf
  // or NaN. Multiplying by the reciprocal is not the same as dividing.
  const double count = static_cast<double>(stats.n);
  const double mean = stats.sum / count;
  const double variance = stats.sum_sq / count - mean * mean;
  const double sd = std::sqrt(variance);
  const double f = 1.0 / sd;
  for (int x = box.x0; x <= box.x1; ++x) {
    const int* pv = d.pixelvalue[x].data();
    double* sh = d.signalheight[x].data();
    for (int y = box.y0; y <= box.y1; ++y) sh[y] = (pv[y] - mean) * f;
  }
  if (columns != nullptr) columns->invalidate(box.x0, box.x1, box.y0);
}

bool box_inside(const diffimage& d, const window& box) {
  return box.x0 >= 0 && box.y0 >= 0 && box.x1 >= box.x0 && box.y1 >= box.y0 &&
         box.x1 < d.width && box.y1 < d.height &&
         static_cast<int>(d.pixelvalue.size()) >= d.width &&
         static_cast<int>(d.signalheight.size()) >= d.width;
}

}  // namespace

void diffimage::pxlclassify() {
  if (firstx < 0 || firsty < 0 || lastx >= width || lasty >= height) return;
  if (static_cast<int>(pixelvalue.size()) < width || static_cast<int>(signalheight.size()) < width)
    return;

  const int passes = std::min(scanbox_num, max_passes);
  for (int pass = 0; pass < passes; ++pass) {
    const int s = scanbox_size[pass];
    const double bound = bg_upper[pass];
    // Boxes advance by s - 2; a box of 2 pixels or less would never advance.
    if (s <= 2) continue;
    // A scan area smaller than the box holds no box at all.
    if (lastx - firstx + 1 < s || lasty - firsty + 1 < s) continue;

    background_columns columns(*this, bound);
    auto scan_box = [&](int x0, int y0) {
      const window box{x0, x0 + s - 1, y0, y0 + s - 1};
      if (box_inside(*this, box)) classify_box(*this, box, bound, &columns);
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
}

void diffimage::pxlclassify_scanbox(int x0, int x1, int y0, int y1, double bound) {
  const window box{x0, x1, y0, y1};
  if (box_inside(*this, box)) classify_box(*this, box, bound, nullptr);
}

}  // namespace Kelvo

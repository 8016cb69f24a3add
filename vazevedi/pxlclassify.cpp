// Pixel classification: every pixel of the scan area gets a signal height from
// the mean and standard deviation of the background in square boxes that tile
// the scan area, pass after pass with smaller boxes.

#include <algorithm>
#include <cmath>
#include <cstdint>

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

    // Columns advance by s - 2 so that neighbours share two columns; an extra
    // column ends exactly at lastx. Within a column the boxes are placed the
    // same way in y. Later boxes overwrite what earlier ones wrote.
    auto scan_column = [&](int x0) {
      const int x1 = x0 + s - 1;
      int last_y1 = firsty - 1;
      for (int y0 = firsty; y0 <= lasty - s + 1; y0 += s - 2) {
        pxlclassify_scanbox(x0, x1, y0, y0 + s - 1, bound);
        last_y1 = y0 + s - 1;
      }
      if (last_y1 < lasty) pxlclassify_scanbox(x0, x1, lasty - s + 1, lasty, bound);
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
  if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= width || y1 >= height) return;
  if (static_cast<int>(pixelvalue.size()) < width || static_cast<int>(signalheight.size()) < width)
    return;

  // Qualifying pixels of a window, counted, and summed in the fixed order x
  // outer, y inner (the sums are rounded, so the order matters).
  struct window_sums {
    std::int64_t n = 0;
    double sum = 0.0;
    double sum_sq = 0.0;
  };
  auto sum_window = [&](const window& w) {
    window_sums s;
    for (int x = w.x0; x <= w.x1; ++x) {
      const int* pv = pixelvalue[x].data();
      const double* sh = signalheight[x].data();
      for (int y = w.y0; y <= w.y1; ++y) {
        if (qualifies(pv[y], sh[y], bound, underload, overload)) {
          const double v = pv[y];
          ++s.n;
          s.sum += v;
          s.sum_sq += v * v;  // in double: an int square overflows above 46340
        }
      }
    }
    return s;
  };
  auto count_window = [&](const window& w) {
    std::int64_t n = 0;
    for (int x = w.x0; x <= w.x1; ++x) {
      const int* pv = pixelvalue[x].data();
      const double* sh = signalheight[x].data();
      for (int y = w.y0; y <= w.y1; ++y) n += qualifies(pv[y], sh[y], bound, underload, overload);
    }
    return n;
  };

  // Most boxes need no growth, and then the box's sums are the final ones.
  const window box{x0, x1, y0, y1};
  window_sums stats = sum_window(box);

  // Too few background pixels: grow the window by g on every side, pushed
  // back inside the image, until two thirds of the box's pixel count qualify.
  // The window stops at the last size that fits in the image. Each grown
  // window contains the one before, so only the added pixels are counted.
  std::int64_t nx = x1 - x0 + 1;
  std::int64_t ny = y1 - y0 + 1;
  const std::int64_t need = 2 * nx * ny / 3;
  const std::int64_t g = std::min(nx, ny) / 3;
  window win = box;
  std::int64_t n = stats.n;
  while (n < need && g > 0 && nx + 2 * g <= width && ny + 2 * g <= height) {
    nx += 2 * g;
    ny += 2 * g;
    const int wx = grown_origin(win.x0, g, nx, width);
    const int wy = grown_origin(win.y0, g, ny, height);
    const window next{wx, static_cast<int>(wx + nx - 1), wy, static_cast<int>(wy + ny - 1)};
    // The ring between the two windows: whole columns left and right of the
    // old window, and the strips above and below it.
    n += count_window({next.x0, win.x0 - 1, next.y0, next.y1});
    n += count_window({win.x1 + 1, next.x1, next.y0, next.y1});
    n += count_window({win.x0, win.x1, next.y0, win.y0 - 1});
    n += count_window({win.x0, win.x1, win.y1 + 1, next.y1});
    win = next;
  }
  if (n != stats.n) stats = sum_window(win);
  // No background at all: the box keeps the heights it has.
  if (stats.n == 0) return;

  // No special case for sd == 0: f is +inf and the heights become +inf, -inf
  // or NaN. Multiplying by the reciprocal is not the same as dividing.
  const double count = static_cast<double>(stats.n);
  const double mean = stats.sum / count;
  const double variance = stats.sum_sq / count - mean * mean;
  const double sd = std::sqrt(variance);
  const double f = 1.0 / sd;
  for (int x = x0; x <= x1; ++x) {
    const int* pv = pixelvalue[x].data();
    double* sh = signalheight[x].data();
    for (int y = y0; y <= y1; ++y) sh[y] = (pv[y] - mean) * f;
  }
}

}  // namespace Kelvo

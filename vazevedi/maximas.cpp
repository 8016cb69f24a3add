// Local maxima: diffracting pixels not lower than any neighbour and with
// enough diffracting neighbours, plus every overloaded pixel.

#include <algorithm>
#include <cstdint>

#include "vazevedi/diffimage.h"

namespace Kelvo {

void diffimage::search_maximas() {
  if (firstx < 0 || firsty < 0 || lastx >= width || lasty >= height ||
      static_cast<int>(pixelvalue.size()) < width || static_cast<int>(signalheight.size()) < width)
    return;

  // Fewer than 4 diffracting neighbours are enough when spots may be smaller
  // than 5 pixels; zero or less means none are needed.
  const std::int64_t nmin = std::min<std::int64_t>(4, static_cast<std::int64_t>(spotarea_min) - 1);

  // The outermost rows and columns of the scan area are left out so that all
  // eight neighbours lie inside it.
  for (int x = firstx + 1; x <= lastx - 1; ++x) {
    const int* pv_l = pixelvalue[x - 1].data();
    const int* pv = pixelvalue[x].data();
    const int* pv_r = pixelvalue[x + 1].data();
    const double* sh_l = signalheight[x - 1].data();
    const double* sh = signalheight[x].data();
    const double* sh_r = signalheight[x + 1].data();
    for (int y = firsty + 1; y <= lasty - 1; ++y) {
      const int v = pv[y];
      const double h = sh[y];
      if (v < overload) {
        if (!(h > diffr_lower)) continue;  // NaN fails too
        // Equal neighbours do not disqualify: every pixel of a flat top counts.
        if (v < pv_l[y - 1] || v < pv[y - 1] || v < pv_r[y - 1] || v < pv_l[y] || v < pv_r[y] ||
            v < pv_l[y + 1] || v < pv[y + 1] || v < pv_r[y + 1])
          continue;
        const int diffracting = (sh_l[y - 1] > diffr_lower) + (sh[y - 1] > diffr_lower) +
                                (sh_r[y - 1] > diffr_lower) + (sh_l[y] > diffr_lower) +
                                (sh_r[y] > diffr_lower) + (sh_l[y + 1] > diffr_lower) +
                                (sh[y + 1] > diffr_lower) + (sh_r[y + 1] > diffr_lower);
        if (diffracting < nmin) continue;
      }
      // At the front: the finished list runs opposite to the scan.
      maximas.push_front(point(x, y, v, h));
    }
  }
}

}  // namespace Kelvo

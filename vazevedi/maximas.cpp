// Local maxima: diffracting pixels not lower than any neighbour and with
// enough diffracting neighbours, plus every overloaded pixel.

#include <algorithm>
#include <cstdint>

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

// The search over rows firsty+1 .. lasty-1 of column x. With Masked, a masked
// pixel is never a maximum, and a masked neighbour neither blocks a maximum
// nor counts as diffracting.
template <bool Masked>
void search_column(diffimage& d, int x, std::int64_t nmin) {
  const int* pv_l = d.pixelvalue[x - 1].data();
  const int* pv = d.pixelvalue[x].data();
  const int* pv_r = d.pixelvalue[x + 1].data();
  const double* sh_l = d.signalheight[x - 1].data();
  const double* sh = d.signalheight[x].data();
  const double* sh_r = d.signalheight[x + 1].data();
  const std::uint8_t* mk_l = nullptr;
  const std::uint8_t* mk = nullptr;
  const std::uint8_t* mk_r = nullptr;
  if (Masked) {
    mk = d.mask_column(x);
    mk_l = mk - d.height;
    mk_r = mk + d.height;
  }
  const int overload = d.overload;
  const double diffr_lower = d.diffr_lower;
  for (int y = d.firsty + 1; y <= d.lasty - 1; ++y) {
    if (Masked && mk[y] != 0) continue;
    const int v = pv[y];
    const double h = sh[y];
    if (v < overload) {
      if (!(h > diffr_lower)) continue;  // NaN fails too
      if (Masked) {
        const int* const values[3] = {pv_l, pv, pv_r};
        const double* const heights[3] = {sh_l, sh, sh_r};
        const std::uint8_t* const masks[3] = {mk_l, mk, mk_r};
        bool higher = false;
        int diffracting = 0;
        for (int i = 0; i < 3; ++i) {
          for (int dy = -1; dy <= 1; ++dy) {
            if ((i == 1 && dy == 0) || masks[i][y + dy] != 0) continue;
            higher = higher || v < values[i][y + dy];
            diffracting += heights[i][y + dy] > diffr_lower;
          }
        }
        if (higher || diffracting < nmin) continue;
      } else {
        // Equal neighbours do not disqualify: every pixel of a flat top counts.
        if (v < pv_l[y - 1] || v < pv[y - 1] || v < pv_r[y - 1] || v < pv_l[y] ||
            v < pv_r[y] || v < pv_l[y + 1] || v < pv[y + 1] || v < pv_r[y + 1])
          continue;
        const int diffracting = (sh_l[y - 1] > diffr_lower) + (sh[y - 1] > diffr_lower) +
                                (sh_r[y - 1] > diffr_lower) + (sh_l[y] > diffr_lower) +
                                (sh_r[y] > diffr_lower) + (sh_l[y + 1] > diffr_lower) +
                                (sh[y + 1] > diffr_lower) + (sh_r[y + 1] > diffr_lower);
        if (diffracting < nmin) continue;
      }
    }
    // At the front: the finished list runs opposite to the scan.
    d.maximas.push_front(point(x, y, v, h));
  }
}

}  // namespace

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
    if (pixelmask.empty()) {
      search_column<false>(*this, x, nmin);
    } else {
      search_column<true>(*this, x, nmin);
    }
  }
}

}  // namespace Kelvo

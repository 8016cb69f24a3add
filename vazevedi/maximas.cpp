// Local maxima: diffracting pixels not lower than any neighbour and with
// enough diffracting neighbours, plus every overloaded pixel.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

// Rows y0..y0+count-1 (count <= 64) of a column that can be maxima, as bit
// y - y0: those at or above the overload and those higher than diffr_lower
// (a NaN height is not). Every other row fails before its neighbours are
// looked at.
std::uint64_t candidate_rows(const int* pv, const double* sh, int y0, int count, int overload,
                             double diffr_lower) {
  std::uint64_t rows = 0;
  for (int i = 0; i < count; ++i) {
    const bool candidate = !(pv[y0 + i] < overload) || sh[y0 + i] > diffr_lower;
    rows |= static_cast<std::uint64_t>(candidate) << i;
  }
  return rows;
}

// The same, four rows at a time.
__attribute__((target("avx2"))) std::uint64_t candidate_rows_avx2(const int* pv, const double* sh,
                                                                  int y0, int count, int overload,
                                                                  double diffr_lower) {
  const __m256d lower = _mm256_set1_pd(diffr_lower);
  const __m128i over = _mm_set1_epi32(overload);
  std::uint64_t rows = 0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d high = _mm256_cmp_pd(_mm256_loadu_pd(sh + y0 + i), lower, _CMP_GT_OQ);
    const __m128i below =
        _mm_cmplt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + y0 + i)), over);
    const unsigned four = static_cast<unsigned>(_mm256_movemask_pd(high)) |
                          (~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(below))) & 0xfu);
    rows |= static_cast<std::uint64_t>(four) << i;
  }
  if (i == count) return rows;  // a shift by all 64 bits would be undefined
  return rows | (candidate_rows(pv, sh, y0 + i, count - i, overload, diffr_lower) << i);
}

// The search over rows firsty+1 .. lasty-1 of column x. With Masked, a masked
// pixel is never a maximum, and a masked neighbour neither blocks a maximum
// nor counts as diffracting.
template <bool Masked>
void search_column(diffimage& d, int x, std::int64_t nmin, bool wide) {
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
  auto visit = [&](int y) {
    if (Masked && mk[y] != 0) return;
    const int v = pv[y];
    const double h = sh[y];
    if (v < overload) {
      if (!(h > diffr_lower)) return;  // NaN fails too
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
        if (higher || diffracting < nmin) return;
      } else {
        // Equal neighbours do not disqualify: every pixel of a flat top counts.
        if (v < pv_l[y - 1] || v < pv[y - 1] || v < pv_r[y - 1] || v < pv_l[y] || v < pv_r[y] ||
            v < pv_l[y + 1] || v < pv[y + 1] || v < pv_r[y + 1])
          return;
        const int diffracting = (sh_l[y - 1] > diffr_lower) + (sh[y - 1] > diffr_lower) +
                                (sh_r[y - 1] > diffr_lower) + (sh_l[y] > diffr_lower) +
                                (sh_r[y] > diffr_lower) + (sh_l[y + 1] > diffr_lower) +
                                (sh[y + 1] > diffr_lower) + (sh_r[y + 1] > diffr_lower);
        if (diffracting < nmin) return;
      }
    }
    // At the front: the finished list runs opposite to the scan.
    d.maximas.push_front(point(x, y, v, h));
  };
  // Most rows are no candidate: they are found 64 at a time and skipped.
  for (int y0 = d.firsty + 1; y0 <= d.lasty - 1; y0 += 64) {
    const int count = std::min(64, d.lasty - y0);
    std::uint64_t rows = wide ? candidate_rows_avx2(pv, sh, y0, count, overload, diffr_lower)
                              : candidate_rows(pv, sh, y0, count, overload, diffr_lower);
    for (; rows != 0; rows &= rows - 1) visit(y0 + __builtin_ctzll(rows));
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
  const bool wide = wide_vectors && __builtin_cpu_supports("avx2");
  for (int x = firstx + 1; x <= lastx - 1; ++x) {
    if (pixelmask.empty()) {
      search_column<false>(*this, x, nmin, wide);
    } else {
      search_column<true>(*this, x, nmin, wide);
    }
  }
}

}  // namespace Kelvo

// Ice-ring detection: concentric rings around the beam whose signal heights
// are raised all round, and the test whether a pixel lies on one of them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

constexpr int sample_step = 3;               // every third pixel in x and in y
constexpr std::size_t min_ring_values = 40;  // fewer sampled values: no ring

// Index of the order statistic at `fraction` of m values, truncated toward
// zero and kept inside the list for fractions outside [0, 1).
std::size_t rank_at(std::size_t m, double fraction) {
  const double t = static_cast<double>(m) * fraction;
  if (!(t >= 0.0)) return 0;
  if (t >= static_cast<double>(m)) return m - 1;
  return static_cast<std::size_t>(t);
}

// The exact order statistic at index i: each selection runs on the whole
// list, whatever earlier selections left in it.
double select_at(std::vector<double>& values, std::size_t i) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i), values.end());
  return values[i];
}

}  // namespace

void diffimage::search_icerings() {
  const int w = icering_width;
  if (w <= 0) return;
  if (firstx < 0 || firsty < 0 || lastx < firstx || lasty < firsty || lastx >= width ||
      lasty >= height || static_cast<int>(signalheight.size()) < width)
    return;

  // Everything in doubles: a beam far outside the image must not overflow.
  const double bx = beam_xpx;
  const double by = beam_ypx;
  const double dxl = bx - firstx;
  const double dxr = lastx - bx;
  const double dyl = by - firsty;
  const double dyr = lasty - by;
  const double corner_r2 = std::max(
      {dxl * dxl + dyl * dyl, dxl * dxl + dyr * dyr, dxr * dxr + dyl * dyl, dxr * dxr + dyr * dyr});
  const double rmax = std::sqrt(std::min(resol_to_r2(icering_resol_lo), corner_r2));
  const double rmin = std::sqrt(resol_to_r2(icering_resol_hi));
  const double ring_count = std::trunc((rmax - rmin) / w + 1.0);
  if (!(ring_count >= 1.0)) return;  // the scan area lies inside rmin (or NaN geometry)

  // Only rings between the nearest and the farthest point of the scan area can
  // hold sampled pixels; lists are kept for those alone, so that a beam far
  // from the image costs no memory. The others stay empty and are skipped.
  const double ex = std::max({firstx - bx, 0.0, bx - lastx});
  const double ey = std::max({firsty - by, 0.0, by - lasty});
  const double nearest = std::sqrt(ex * ex + ey * ey);
  const double k_lo = nearest > rmin ? std::trunc((nearest - rmin) / w) : 0.0;
  const double k_hi = std::min(ring_count - 1.0, std::trunc((std::sqrt(corner_r2) - rmin) / w));
  if (!(k_hi >= k_lo)) return;
  std::vector<std::vector<double>> rings(static_cast<std::size_t>(k_hi - k_lo) + 1);

  for (int x = firstx; x <= lastx; x += sample_step) {
    const double dx = x - bx;
    const double* sh = signalheight[x].data();
    for (int y = firsty; y <= lasty; y += sample_step) {
      const double dy = y - by;
      const double r = std::sqrt(dx * dx + dy * dy);
      if (!(rmin < r && r < rmax)) continue;  // pixels exactly at rmin or rmax are out
      if (masked(x, y)) continue;
      const double k = std::trunc((r - rmin) / w);
      if (k < k_lo || k > k_hi) continue;
      rings[static_cast<std::size_t>(k - k_lo)].push_back(sh[y]);
    }
  }

  icerings.reserve(5);
  std::int64_t last = -3;  // index of the last accepted ring
  for (std::size_t idx = 0; idx < rings.size(); ++idx) {
    std::vector<double>& values = rings[idx];
    const std::size_t m = values.size();
    if (m < min_ring_values) continue;
    bool passed = true;
    for (int j = 0; j < 2 && passed; ++j) {
      // Fails only when the cutoff is greater: equality passes.
      passed = !(icering_cutoff[j] > select_at(values, rank_at(m, icering_pctl[j])));
    }
    if (!passed) continue;

    const std::int64_t k = static_cast<std::int64_t>(k_lo) + static_cast<std::int64_t>(idx);
    const double r_in = static_cast<double>(k * w) + rmin;
    const double r_out = r_in + w;
    const double strength = select_at(values, rank_at(m, icering_strength_pctl));
    if (k > last + 1) {
      icerings.push_back({r_in * r_in, r_out * r_out, r2_to_resol(r_out * r_out),
                          r2_to_resol(r_in * r_in), strength});
    } else {
      // Touches the last accepted ring: extend that record outwards.
      icering& ring = icerings.back();
      ring.outerr2 = r_out * r_out;
      ring.lowerresol = r2_to_resol(r_out * r_out);
      ring.strength = std::max(ring.strength, strength);
    }
    last = k;
  }
}

bool diffimage::pixelisonice(int x, int y) const {
  const double d = xy2resol(x, y);
  // Records run innermost (coarsest resolution) first and do not overlap.
  for (const icering& ring : icerings) {
    if (d >= ring.lowerresol) return d <= ring.upperresol;
  }
  return false;
}

}  // namespace Kelvo

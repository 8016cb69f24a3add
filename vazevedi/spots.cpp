// Spot search: grows a region of diffracting pixels around each usable local
// maximum, rejects small regions and regions bordering an ice ring, and
// describes the accepted spots by their peak and peak-to-border radii.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "region_growth.h"
#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

// Walks the body in list order; the first maximum found is the peak, and a
// later one replaces it only with a strictly greater pixel value.
void collect_maximas(spot& s, const visitmap& is_maximum) {
  bool have_peak = false;
  for (const point& p : s.bodypixels) {
    if (!is_maximum.test(p.x, p.y)) continue;
    s.maximas.push_back(p);
    if (!have_peak || p.value > s.peak.value) {
      s.peak = p;
      have_peak = true;
    }
  }
}

// Smallest and largest distance from the peak to the border, measured to the
// centre of each border pixel (the half pixel goes on the border side only).
void measure_radii(spot& s, double start_minradius) {
  double max_sq = 0.0;
  double min_sq = start_minradius;  // a pixel extent, deliberately not squared
  for (const point& b : s.borderpixels) {
    const double dx = b.x + 0.5 - s.peak.x;
    const double dy = b.y + 0.5 - s.peak.y;
    const double d_sq = dx * dx + dy * dy;
    if (d_sq > max_sq) max_sq = d_sq;
    if (d_sq < min_sq) min_sq = d_sq;
  }
  s.maxradius = std::sqrt(max_sq);
  s.minradius = std::sqrt(min_sq);
  s.shape = s.minradius / s.maxradius;  // +inf for a spot without border
}

bool spot_too_small(const spot& s, int spotarea_min) {
  // Unsigned comparison: a negative minimum rejects every spot.
  return s.bodypixels.size() < static_cast<std::size_t>(static_cast<unsigned>(spotarea_min));
}

}  // namespace

void diffimage::search_spots() {
  visitmap visited(width, height);
  for (const point& m : maximas) {
    // Overloaded maxima are left to the patch search.
    if (visited.test(m.x, m.y) || !(pixelvalue[m.x][m.y] < overload)) continue;
    spots.emplace_back();
    spot& s = spots.back();
    search_border_spot(m.x, m.y, s, visited);
    // A rejected region keeps its pixels marked: they join no later spot.
    if (spot_too_small(s, spotarea_min)) {
      spots.pop_back();
      continue;
    }
    const bool touches_ice =
        std::any_of(s.borderpixels.begin(), s.borderpixels.end(),
                    [this](const point& b) { return pixelisonice(b.x, b.y); });
    if (touches_ice) spots.pop_back();
  }
  if (spots.empty()) return;

  visitmap is_maximum(width, height);
  for (const point& m : maximas) is_maximum.set(m.x, m.y);
  const double start_minradius = std::max(lastx - firstx, lasty - firsty);
  for (spot& s : spots) {
    collect_maximas(s, is_maximum);
    s.peakresol = xy2resol(s.peak.x, s.peak.y);
    measure_radii(s, start_minradius);
    s.nneighbor = 0;
  }
  search_neighbor_spots();
}

void diffimage::search_border_spot(int x, int y, spot& s, visitmap& visited) {
  const double threshold = diffr_lower;
  // Written as "not at or below": a signal height that is not a number
  // joins the body, as only pixels at or below the threshold stop the growth.
  growth::grow_region(*this, x, y, s, visited, [this, threshold](int px, int py) {
    return !(signalheight[px][py] <= threshold);
  });
}

}  // namespace Kelvo

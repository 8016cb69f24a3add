// Neighbour count: sorts the spots by peak x and counts, for every spot, the
// other spots whose peaks lie within 2 * spotdist_factor times the larger of
// the two maximum radii.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vazevedi/diffimage.h"

namespace Kelvo {

namespace {

// The maxradius at rank (n - 1) * 0.98 (truncated) in ascending order.
double typical_radius(const std::list<spot>& spots) {
  std::vector<double> radii;
  radii.reserve(spots.size());
  for (const spot& s : spots) radii.push_back(s.maxradius);
  const auto k = static_cast<std::size_t>(static_cast<double>(radii.size() - 1) * 0.98);
  std::nth_element(radii.begin(), radii.begin() + k, radii.end());
  return radii[k];
}

bool are_neighbours(const spot& a, const spot& b, std::int64_t dx, std::int64_t dy,
                    double factor) {
  const std::int64_t d_sq = dx * dx + dy * dy;
  const double limit = 2.0 * std::max(a.maxradius, b.maxradius) * factor;
  return static_cast<double>(d_sq) <= limit * limit;
}

}  // namespace

void diffimage::search_neighbor_spots() {
  if (spots.empty()) return;
  // The window uses the typical radius, not the pair's own radii: a pair
  // farther apart than it in x or y is never examined.
  const double window = 2.0 * typical_radius(spots) * spotdist_factor;

  spots.sort(cmpspotx());  // std::list::sort is stable: equal x keep seed order

  std::vector<spot*> by_x;
  by_x.reserve(spots.size());
  for (spot& s : spots) by_x.push_back(&s);

  const std::size_t n = by_x.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    spot& a = *by_x[i];
    for (std::size_t j = i + 1; j < n; ++j) {
      spot& b = *by_x[j];
      const std::int64_t dx = std::int64_t{b.peak.x} - a.peak.x;
      if (static_cast<double>(dx) > window) break;
      const std::int64_t dy = std::int64_t{b.peak.y} - a.peak.y;
      if (static_cast<double>(dy) > window || static_cast<double>(-dy) > window) continue;
      if (are_neighbours(a, b, dx, dy, spotdist_factor)) {
        ++a.nneighbor;
        ++b.nneighbor;
      }
    }
  }
}

}  // namespace Kelvo

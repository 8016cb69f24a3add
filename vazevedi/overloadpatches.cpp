// Overloaded patches: one connected patch of pixels at or above the overload
// value per saturated area, seeded by its first overloaded maximum, which
// then leaves the maxima list.

#include "region_growth.h"
#include "vazevedi/diffimage.h"

namespace Kelvo {

void diffimage::search_overloadpatches() {
  // A map of its own: pixels the spot search claimed can still form patches.
  visitmap visited(width, height);
  for (auto it = maximas.begin(); it != maximas.end();) {
    if (visited.test(it->x, it->y) || pixelvalue[it->x][it->y] < overload) {
      ++it;
      continue;
    }
    overloadpatches.emplace_back();
    search_border_overload(it->x, it->y, overloadpatches.back(), visited);
    it = maximas.erase(it);  // the walk goes on with the maximum that followed
  }
}

void diffimage::search_border_overload(int x, int y, spot& patch, visitmap& visited) {
  const int limit = overload;
  growth::grow_region(*this, x, y, patch, visited, [this, limit](int px, int py) {
    return pixelvalue[px][py] >= limit;
  });
}

}  // namespace Kelvo

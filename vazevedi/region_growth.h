#ifndef VAZEVEDI_REGION_GROWTH_H_
#define VAZEVEDI_REGION_GROWTH_H_

// Depth-first growth of one 8-connected region inside the scan area, shared
// by the spot search and the overloaded-patch search. Private to vazevedi.

#include <deque>

#include "vazevedi/diffimage.h"

namespace Kelvo {
namespace growth {

// The eight neighbours in the order the growth tries them: the row above
// (y - 1) from left to right, then left and right, then the row below.
constexpr int neighbour_dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int neighbour_dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// One level of the depth-first walk: a body pixel and the next neighbour
// to try from it.
struct frame {
  int x;
  int y;
  int next;
};

// Grows the region from (x, y) into the two pixel lists of `region`.
// A pixel outside the scan area, already visited or masked is skipped; every other
// pixel is marked and becomes body when is_body(x, y) holds, border
// otherwise; only body pixels spread to their neighbours. Both lists take
// new pixels at the front, so they run opposite to the order of discovery.
//
// The recursion is replaced by an explicit stack of frames: a frame resumes
// at the neighbour after the one it descended into, which is exactly the
// order of the recursive walk. A saturated area of millions of pixels would
// overflow the machine stack if this recursed.
template <typename IsBody>
void grow_region(const diffimage& img, int x, int y, spot& region, visitmap& visited,
                 IsBody is_body) {
  // Visits one pixel; true when it joined the body and must spread.
  auto visit = [&](int px, int py) {
    if (px < img.firstx || px > img.lastx || py < img.firsty || py > img.lasty) return false;
    if (visited.test(px, py)) return false;
    if (img.masked(px, py)) return false;  // no measurement: neither body nor border
    visited.set(px, py);
    const point p(px, py, img.pixelvalue[px][py], img.signalheight[px][py]);
    if (!is_body(px, py)) {
      region.borderpixels.push_front(p);
      return false;
    }
    region.bodypixels.push_front(p);
    return true;
  };

  if (!visit(x, y)) return;
  // A deque grows in blocks: a deep walk never copies the frames it holds.
  std::deque<frame> stack;
  stack.push_back(frame{x, y, 0});
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.next == 8) {
      stack.pop_back();
      continue;
    }
    const int k = top.next++;
    const int nx = top.x + neighbour_dx[k];
    const int ny = top.y + neighbour_dy[k];
    if (visit(nx, ny)) stack.push_back(frame{nx, ny, 0});
  }
}

}  // namespace growth
}  // namespace Kelvo

#endif  // VAZEVEDI_REGION_GROWTH_H_

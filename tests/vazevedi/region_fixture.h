#ifndef TESTS_VAZEVEDI_REGION_FIXTURE_H_
#define TESTS_VAZEVEDI_REGION_FIXTURE_H_

// Hand-made analysis objects for the region-growth stages: zeroed pixel
// values and signal heights, a scan area and a geometry, with no earlier
// stage run.

#include <utility>
#include <vector>

#include "vazevedi/diffimage.h"

namespace region_fixture {

// A width x height image, scan area `margin` pixels in from every edge,
// beam at the image centre (pixel 0.125 mm, distance 100 mm, 1 Å).
inline void make_blank(Kelvo::diffimage& img, int width, int height, int margin) {
  img.set_imageheader(0.125, 100.0, 1.0, 0.0, 1.0, 0.125 * (width / 2), 0.125 * (height / 2));
  img.width = width;
  img.height = height;
  img.pixelvalue.assign(width, std::vector<int>(height, 0));
  img.signalheight.assign(width, std::vector<double>(height, 0.0));
  img.firstx = margin;
  img.lastx = width - margin - 1;
  img.firsty = margin;
  img.lasty = height - margin - 1;
}

using xy = std::pair<int, int>;

template <typename Points>
std::vector<xy> positions(const Points& points) {
  std::vector<xy> out;
  for (const auto& p : points) out.emplace_back(p.x, p.y);
  return out;
}

}  // namespace region_fixture

#endif  // TESTS_VAZEVEDI_REGION_FIXTURE_H_

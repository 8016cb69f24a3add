// The marked-point list of an analysed image: ice-ring circles, spot borders,
// the two resolution circles and the maxima, each point tagged with a mark code.

#include "markimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using Kelvo::diffimage;
using Kelvo::point;

// Largest magnitude kept when a real coordinate offset becomes an integer;
// any offset this large lies far outside every image, so clamping to it
// changes nothing but keeps the conversion defined.
constexpr double max_offset = 1e12;

std::int64_t clamped_trunc(double value) {
  if (value > max_offset) return static_cast<std::int64_t>(max_offset);
  return static_cast<std::int64_t>(value);  // callers pass values >= 0
}

// Adds (x, y) at the front of the list unless it lies outside the image.
void add_mark(std::list<point>& marks, const diffimage& image, std::int64_t x,
              std::int64_t y, int code) {
  if (x < 0 || x >= image.width || y < 0 || y >= image.height) return;
  marks.push_front(point(static_cast<int>(x), static_cast<int>(y), code));
}

// One circle around the integer beam position, squared radius r2 and integer
// radius r. It is cut at the scanned-area edge nearest to the beam, on both
// sides, and its columns run from x0 (not from 0) to xlim with one point per
// quadrant, so a circle that fits the scanned area lacks a short arc around
// dx = 0, and points at dx = 0 or dy = 0 come twice.
void draw_circle(std::list<point>& marks, const diffimage& image, double r2,
                 std::int64_t r, int code) {
  if (!std::isfinite(r2) || r2 < 0.0) return;
  const std::int64_t bx = image.beam_xpx;
  const std::int64_t by = image.beam_ypx;
  // A beam outside the image draws no circle. Otherwise, beyond the column
  // last_useful_dx neither bx - dx nor bx + dx lies inside the image, which
  // bounds the loop whatever the scanned area says.
  if (bx < 0 || bx >= image.width) return;
  const std::int64_t last_useful_dx = std::max<std::int64_t>(bx, image.width - 1 - bx);

  const std::int64_t xlim = std::min({r, image.lastx - bx, bx - image.firstx, last_useful_dx});
  const std::int64_t ylim = std::min({r, image.lasty - by, by - image.firsty});
  const double ylim_d = static_cast<double>(ylim);
  const double first_column_sq = r2 - ylim_d * ylim_d;
  if (!(first_column_sq >= 0.0)) return;
  const double x0_d = std::trunc(std::sqrt(first_column_sq));
  if (x0_d > static_cast<double>(xlim)) return;
  const std::int64_t x0 = static_cast<std::int64_t>(x0_d);

  // rem = r2 - dx^2, kept by subtraction from column to column.
  double rem = r2 - x0_d * x0_d;
  for (std::int64_t dx = x0; dx <= xlim; ++dx) {
    // rem can only drop below 0 by rounding; such a column has no defined dy.
    if (rem >= 0.0) {
      const std::int64_t dy = clamped_trunc(std::trunc(std::sqrt(rem)));
      add_mark(marks, image, bx - dx, by - dy, code);
      add_mark(marks, image, bx - dx, by + dy, code);
      add_mark(marks, image, bx + dx, by - dy, code);
      add_mark(marks, image, bx + dx, by + dy, code);
    }
    rem -= static_cast<double>(2 * dx + 1);
  }
}

// Integer radius of a circle: the radius truncated toward zero, clamped so
// that any radius beyond the image stays representable.
std::int64_t integer_radius(double radius) { return clamped_trunc(std::trunc(radius)); }

void mark_icerings(std::list<point>& marks, const diffimage& image) {
  for (const Kelvo::icering& ring : image.icerings) {
    const double radius = (std::sqrt(ring.innerr2) + std::sqrt(ring.outerr2)) / 2.0;
    if (!(radius >= 0.0) || !std::isfinite(radius)) continue;
    draw_circle(marks, image, radius * radius, integer_radius(radius), MARK_ICE_RING);
  }
}

int spot_mark_code(const Kelvo::spot& s, int overload) {
  if (s.nneighbor > 0) return MARK_NEIGHBOUR_SPOT;
  if (s.peak.value >= overload) return MARK_OVERLOADED_SPOT;
  if (s.maximas.size() > 1) return MARK_MULTI_MAX_SPOT;
  return MARK_SINGLE_SPOT;
}

void mark_spots(std::list<point>& marks, const diffimage& image) {
  for (const Kelvo::spot& s : image.spots) {
    const int code = spot_mark_code(s, image.overload);
    for (const point& p : s.borderpixels) add_mark(marks, image, p.x, p.y, code);
  }
}

void mark_resolution_circle(std::list<point>& marks, const diffimage& image,
                            double resolution, int code) {
  const double r2 = image.resol_to_r2(resolution);
  if (!std::isfinite(r2) || r2 < 0.0) return;
  draw_circle(marks, image, r2, integer_radius(std::sqrt(r2)), code);
}

void mark_maximas(std::list<point>& marks, const diffimage& image) {
  for (const point& m : image.maximas) {
    const int code = m.value < image.overload ? MARK_MAXIMUM : MARK_OVERLOADED_MAXIMUM;
    add_mark(marks, image, m.x, m.y, code);
  }
}

}  // namespace

// Every point goes to the front, so the list ends up in the reverse of this
// order; painting it in list order lets the marks generated first show.
void markimage(std::list<Kelvo::point>& marks, const Kelvo::diffimage& image) {
  mark_icerings(marks, image);
  mark_spots(marks, image);
  mark_resolution_circle(marks, image, image.resol_limit1, MARK_RESOLUTION1);
  mark_resolution_circle(marks, image, image.resol_limit2, MARK_RESOLUTION2);
  mark_maximas(marks, image);
}

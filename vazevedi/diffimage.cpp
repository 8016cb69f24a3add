// The analysis object: parameters, per-image set-up, the fixed order of the
// analysis stages, and the detector geometry conversions.

#include "vazevedi/diffimage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kelvo {

// Holds the settings and per-image state of a diffraction image analysis, and converts between
// detector position and resolution. The header call comes first, because it clears the pixels and
// results of the image before; the pixel call then fills the columns, the mask and the scan area.
// The stages run in a fixed order over that shared state, each leaving its results in members for
// later ones. The ring search and the resolution estimate both rely on the conversions here, which
// need the header's geometry.
diffimage::diffimage()
    : underload(0),
      overload(65535),
      imgmargin(20),
      scanbox_num(3),
      scanbox_size{101, 51, 51},
      bg_upper{1.5, 2.0, 2.5},
      diffr_lower(3.5),
      icering_width(4),
      icering_resol_hi(8.0),
      icering_resol_lo(1.0),
      icering_cutoff{0.0, 1.5},
      icering_pctl{0.45, 0.80},
      icering_strength_pctl(0.20),
      spotarea_min(5),
      spotdist_factor(1.2),
      respow(-3.0),
      pixel_size(0.0),
      distance(0.0),
      wavelength(0.0),
      pxldist2(0.0),
      osc_start(0.0),
      osc_range(0.0),
      beam_x(0.0),
      beam_y(0.0),
      beam_xpx(0),
      beam_ypx(0),
      width(0),
      height(0),
      firstx(0),
      lastx(0),
      firsty(0),
      lasty(0),
      resol_limit1(0.0),
      resol_sd_factor(1.0),
      radial_anomaly(0.0),
      resol_limit2(0.0),
      shell_frac(0.1) {}

diffimage::~diffimage() { cleardata(); }

void diffimage::set_imageheader(double pixel_size_, double distance_, double wavelength_,
                                double osc_start_, double osc_range_, double beam_x_,
                                double beam_y_) {
  cleardata();
  pixel_size = pixel_size_;
  distance = distance_;
  wavelength = wavelength_;
  // Squared ratio of pixel size to distance: times a squared radius in pixels it gives tan squared
  // of 2 theta. A 0.1 pixel at distance 100 gives 1e-6.
  pxldist2 = pixel_size * pixel_size / distance / distance;
  osc_start = osc_start_;
  osc_range = osc_range_;
  beam_x = beam_x_;
  beam_y = beam_y_;
  // Truncation toward zero: -0.5 px becomes 0, not -1.
  beam_xpx = static_cast<int>(beam_x / pixel_size);
  beam_ypx = static_cast<int>(beam_y / pixel_size);
}

void diffimage::set_imagedata(const int* pixels, int width_, int height_,
                              const std::uint8_t* mask) {
  set_pixels(pixels, width_, height_, mask);
  clear_signalheight();
}

void diffimage::set_pixels(const int* pixels, int width_, int height_, const std::uint8_t* mask) {
  width = width_;
  height = height_;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  pixelmask.clear();
  // Kept only when it masks something: the unmasked paths stay the fast ones.
  if (mask != nullptr && std::any_of(mask, mask + count, [](std::uint8_t m) { return m != 0; }))
    pixelmask.assign(mask, mask + count);
  // Takes back the columns that cleardata set aside, so their memory is reused; assign below
  // overwrites every value.
  if (pixelvalue.empty()) pixelvalue.swap(spare_pixelvalue_);
  pixelvalue.resize(width);
  for (int x = 0; x < width; ++x) {
    // Input is stored column by column: pixel (x, y) sits at x * height + y.
    const int* row = pixels + static_cast<std::size_t>(x) * height;
    pixelvalue[x].assign(row, row + height);
  }
  signalheight.clear();
  underload = get_underload();
  firstx = imgmargin;
  // Bounds are inclusive: width 1000 with margin 20 scans x from 20 to 979.
  lastx = width - imgmargin - 1;
  firsty = imgmargin;
  lasty = height - imgmargin - 1;
}

void diffimage::clear_signalheight() {
  signalheight.resize(width);
  for (auto& column : signalheight) column.assign(height, 0.0);
}

int diffimage::process() {
  pxlclassify();
  search_icerings();
  search_maximas();
  search_spots();  // ends with search_neighbor_spots
  search_overloadpatches();
  // Runs last because it reads the neighbour counts of the finished spots.
  imgresolution();
  return 0;
}

int diffimage::min_image_extent() const {
  int largest_box = 0;
  for (int pass = 0; pass < scanbox_num && pass < max_scan_passes; ++pass)
    largest_box = std::max(largest_box, scanbox_size[pass]);
  // With the default settings the first term is 2 * 20 + 101 = 141.
  return std::max(2 * imgmargin + largest_box, min_sample_extent);
}

void diffimage::cleardata() {
  // The test keeps a second call in a row from swapping the spare columns out and losing them.
  if (!pixelvalue.empty()) spare_pixelvalue_.swap(pixelvalue);
  pixelvalue.clear();
  signalheight.clear();
  pixelmask.clear();
  maximas.clear();
  spots.clear();
  overloadpatches.clear();
  icerings.clear();
  spotresols.clear();
  shellresols.clear();
  shellspots.clear();
}

double diffimage::r2_to_resol(double r2) const {
  const double s = std::sqrt(1.0 + pxldist2 * r2);  // 1 / cos(2 theta)
  const double w = std::sqrt(2.0 - 2.0 / s);        // 2 sin(theta)
  // At the beam centre w is 0, so a huge resolution stands in for the division.
  if (w < 1e-7) return 1000000000.0;
  return wavelength / w;
}

double diffimage::xy2resol(double x, double y) const {
  const double dx = x - beam_xpx;
  const double dy = y - beam_ypx;
  return r2_to_resol(dx * dx + dy * dy);
}

double diffimage::twotheta_to_resol(double twotheta) const {
  return (wavelength / 2.0) / std::sin(twotheta / 2.0);
}

// Inverse of r2_to_resol: with pxldist2 1e-6 and wavelength 1, r2 = 1e6 gives about 1.307, and
// 1.307 leads back to about 1e6.
double diffimage::resol_to_r2(double resol) const {
  const double t = wavelength * 0.5 / resol;  // sin(theta)
  const double k = 1.0 - 2.0 * t * t;         // cos(2 theta)
  // 90 degrees or more: no pixel of a flat detector records it.
  if (k <= 0.0) return std::numeric_limits<double>::infinity();
  return (1.0 / (k * k) - 1.0) / pxldist2;
}

}  // namespace Kelvo

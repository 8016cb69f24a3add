// Image geometry from the header tags. SMV-style headers (and every newer
// format) carry each number under its own key; image-plate headers name the
// pixel size and angles differently and give no beam centre, which then
// defaults to the middle of the plate.

#include "image_geometry.h"

#include <climits>
#include <cmath>

namespace {

bool has_tag(const img_object* img, const char* name) {
  return img_get_field(img, name) != nullptr;
}

// The header's value, or the command line's when the header gives no usable
// one (missing, zero or not a number) and the command line gives one.
double header_or_given(double header, double given) {
  const bool usable = std::isfinite(header) && header != 0.0;
  return usable || given <= 0.0 ? header : given;
}

bool image_plate_keys(const img_object* img) {
  return !has_tag(img, "PIXEL_SIZE") && has_tag(img, "PIXEL SIZE");
}

}  // namespace

image_geometry read_geometry(const img_object* img, const userdata& settings) {
  image_geometry g;
  if (!image_plate_keys(img)) {
    g.pixel_size = header_or_given(img_get_number(img, "PIXEL_SIZE"), settings.pixel_size);
    g.beam_x = settings.beam_x < 0 ? img_get_number(img, "BEAM_CENTER_X") : settings.beam_x;
    g.beam_y = settings.beam_y < 0 ? img_get_number(img, "BEAM_CENTER_Y") : settings.beam_y;
    g.distance = header_or_given(img_get_number(img, "DISTANCE"), settings.distance);
    g.wavelength = header_or_given(img_get_number(img, "WAVELENGTH"), settings.wavelength);
    g.osc_start = img_get_number(img, "OSC_START");
    g.osc_range = img_get_number(img, "OSC_RANGE");
    return g;
  }
  g.pixel_size = img_get_number(img, "PIXEL SIZE");
  g.beam_x = settings.beam_x < 0 ? img->size[0] * g.pixel_size / 2 : settings.beam_x;
  g.beam_y = settings.beam_y < 0 ? img->size[1] * g.pixel_size / 2 : settings.beam_y;
  g.distance = header_or_given(img_get_number(img, "DISTANCE"), settings.distance);
  g.wavelength = header_or_given(img_get_number(img, "WAVELENGTH"), settings.wavelength);
  g.osc_start = img_get_number(img, "PHI");
  g.osc_range = img_get_number(img, "OSCILLATION RANGE");
  return g;
}

std::vector<std::string> geometry_warnings(const img_object* img, const image_geometry& g,
                                           const userdata& settings) {
  std::vector<std::string> warnings;
  if (image_plate_keys(img)) return warnings;  // the plate centre stands in
  const bool no_x = settings.beam_x < 0 && !has_tag(img, "BEAM_CENTER_X");
  const bool no_y = settings.beam_y < 0 && !has_tag(img, "BEAM_CENTER_Y");
  if (no_x || no_y) {
    warnings.push_back(
        "the header gives no beam centre, so it lies at pixel 0 of the missing axis; "
        "give it with -k6 X -k7 Y (mm)");
    return warnings;
  }
  const double x_px = g.beam_x / g.pixel_size;
  const double y_px = g.beam_y / g.pixel_size;
  if (!(x_px >= 0 && x_px <= img->size[0] && y_px >= 0 && y_px <= img->size[1])) {
    warnings.push_back("the beam centre (" + std::to_string(g.beam_x) + ", " +
                       std::to_string(g.beam_y) + " mm) lies outside the image");
  }
  return warnings;
}

int overload_for(const img_object* img, const userdata& settings) {
  if (settings.overload_given || !has_tag(img, "COUNT_CUTOFF")) return settings.overload;
  const double cutoff = img_get_number(img, "COUNT_CUTOFF");
  if (!(cutoff >= 1.0)) return settings.overload;
  return cutoff >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(cutoff);
}

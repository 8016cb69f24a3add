// Image geometry from the header tags. SMV-style headers (and every newer
// format) carry each number under its own key; image-plate headers name the
// pixel size and angles differently and give no beam centre, which then
// defaults to the middle of the plate.

#include "image_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

bool has_tag(const img_object* img, const char* name) {
  return img_get_field(img, name) != nullptr;
}

bool usable(double value) { return std::isfinite(value) && value != 0.0; }

// The header's value, or the command line's when the header gives no usable
// one (missing, zero or not a number) and the command line gives one; the
// option is then noted among the given values.
double header_or_given(double header, double given, const char* option, image_geometry& g) {
  if (usable(header) || given <= 0.0) return header;
  g.given.push_back(option);
  return given;
}

// -k6/-k7 beat the header whenever they are given.
double beam_or_given(double header, double given, const char* option, image_geometry& g) {
  if (given < 0) return header;
  g.given.push_back(option);
  return given;
}

// The key under which the reader's account names each value.
const struct {
  const char* option;
  const char* key;
} source_keys[] = {
    {"--pixel-size", "pixel size"},  {"--distance", "distance"},
    {"--wavelength", "wavelength"},  {"-k6", "beam centre x (slow)"},
    {"-k7", "beam centre y (fast)"},
};

bool image_plate_keys(const img_object* img) {
  return !has_tag(img, "PIXEL_SIZE") && has_tag(img, "PIXEL SIZE");
}

}  // namespace

image_geometry read_geometry(const img_object* img, const userdata& settings) {
  image_geometry g;
  if (!image_plate_keys(img)) {
    g.pixel_size =
        header_or_given(img_get_number(img, "PIXEL_SIZE"), settings.pixel_size, "--pixel-size", g);
    g.beam_x = beam_or_given(img_get_number(img, "BEAM_CENTER_X"), settings.beam_x, "-k6", g);
    g.beam_y = beam_or_given(img_get_number(img, "BEAM_CENTER_Y"), settings.beam_y, "-k7", g);
    g.distance =
        header_or_given(img_get_number(img, "DISTANCE"), settings.distance, "--distance", g);
    g.wavelength =
        header_or_given(img_get_number(img, "WAVELENGTH"), settings.wavelength, "--wavelength", g);
    g.osc_start = img_get_number(img, "OSC_START");
    g.osc_range = img_get_number(img, "OSC_RANGE");
    return g;
  }
  g.pixel_size =
      header_or_given(img_get_number(img, "PIXEL SIZE"), settings.pixel_size, "--pixel-size", g);
  g.beam_x = settings.beam_x < 0 ? img->size[0] * g.pixel_size / 2 : settings.beam_x;
  g.beam_y = settings.beam_y < 0 ? img->size[1] * g.pixel_size / 2 : settings.beam_y;
  g.distance = header_or_given(img_get_number(img, "DISTANCE"), settings.distance, "--distance", g);
  g.wavelength =
      header_or_given(img_get_number(img, "WAVELENGTH"), settings.wavelength, "--wavelength", g);
  g.osc_start = img_get_number(img, "PHI");
  g.osc_range = img_get_number(img, "OSCILLATION RANGE");
  return g;
}

std::string geometry_sources(const std::string& reader_sources, const image_geometry& g) {
  std::string sources = reader_sources;
  for (const auto& entry : source_keys) {
    if (std::find(g.given.begin(), g.given.end(), entry.option) == g.given.end()) continue;
    const std::string key = std::string(entry.key) + ": ";
    auto start = sources.find(key);
    while (start != std::string::npos && start != 0 && sources.compare(start - 2, 2, "; ") != 0) {
      start = sources.find(key, start + 1);
    }
    if (start == std::string::npos) continue;
    start += key.size();
    const auto end = std::min(sources.find("; ", start), sources.size());
    sources.replace(start, end - start, std::string("command line (") + entry.option + ")");
  }
  return sources;
}

std::string missing_geometry_options(const image_geometry& g) {
  std::vector<std::string> options;
  if (!usable(g.pixel_size)) options.push_back("--pixel-size MM");
  if (!usable(g.distance)) options.push_back("--distance MM");
  if (!usable(g.wavelength)) options.push_back("--wavelength A");
  std::string text;
  for (const std::string& option : options) text += (text.empty() ? "" : ", ") + option;
  return text;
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

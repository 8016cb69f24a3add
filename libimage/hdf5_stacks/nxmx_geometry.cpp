// Geometry of an NXmx file. Writers differ in where they keep things, so
// each value is looked for in the places writers are known to use, in a
// fixed order, and converted from the unit its `units` attribute names (the
// usual unit when it has none). The rotation axis is the goniometer's omega,
// else /entry/data/omega, else the first rotation with several values met
// on the sample's depends_on chain.

#include "nxmx_geometry.h"

#include <cmath>

#include "hdf5_support.h"

namespace {

const std::string detector = "/entry/instrument/detector/";

constexpr std::size_t most_rotation_values = 10000000;  // bounds what a hostile file allocates
constexpr int longest_chain = 32;                        // depends_on steps before giving up

using unit_converter = bool (*)(const std::string&, double&);

// One physical value: where it was found and its value in our unit.
struct found_value {
  bool found = false;
  double value = 0.0;
  std::string source;  // "path (unit)" for the log
};

// The first of `paths` holding a finite number in a unit `convert` knows;
// `usual` is the unit assumed when there is no `units` attribute.
found_value find_value(hid_t file, const std::vector<std::string>& paths, unit_converter convert,
                       const char* usual) {
  found_value result;
  for (const std::string& path : paths) {
    double raw = 0.0;
    if (!hdf5::read_first_number(file, path, raw) || !std::isfinite(raw)) continue;
    std::string units = hdf5::units_of(file, path);
    const bool assumed = units.empty();
    if (assumed) units = usual;
    double factor = 1.0;
    if (!convert(units, factor)) {
      result.source += path + " (unknown unit \"" + units + "\", ignored); ";
      continue;
    }
    result.found = true;
    result.value = raw * factor;
    result.source += path + " (" + units + (assumed ? ", no units attribute" : "") + ")";
    return result;
  }
  result.source += "absent";
  return result;
}

bool to_pixels(const std::string& units, double& factor) {
  if (units == "pixel" || units == "pixels") {
    factor = 1.0;
    return true;
  }
  return false;
}

bool plain_number(const std::string&, double& factor) {
  factor = 1.0;
  return true;
}

// A beam centre coordinate in mm: stored in pixels (the usual unit) or as a length.
found_value beam_coordinate(hid_t file, const std::string& path, const found_value& pixel_size) {
  found_value as_length = find_value(file, {path}, hdf5::length_to_mm, "pixels");
  if (as_length.found) return as_length;
  found_value in_pixels = find_value(file, {path}, to_pixels, "pixels");
  if (in_pixels.found) {
    if (!pixel_size.found) {
      in_pixels.found = false;
      in_pixels.source += " (no pixel size to convert it)";
    }
    in_pixels.value *= pixel_size.value;
  }
  return in_pixels;
}

// The directory part of an object path ("/a/b/c" -> "/a/b/").
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

std::string object_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the sample's depends_on chain to the first rotation with more
// than one value (the scanned axis); empty when there is none.
std::string scanned_rotation(hid_t file) {
  std::string next;
  if (!hdf5::read_text(file, "/entry/sample/depends_on", next)) return std::string();
  std::string here = "/entry/sample/depends_on";
  for (int step = 0; step < longest_chain && !next.empty() && next != "."; ++step) {
    const std::string path = next.front() == '/' ? next : parent_of(here) + next;
    if (!hdf5::object_exists(file, path)) return std::string();
    hdf5::handle object(H5Oopen(file, path.c_str(), H5P_DEFAULT));
    if (!object.valid()) break;
    std::string kind;
    std::vector<double> values;
    if (hdf5::read_text_attribute(object.get(), "transformation_type", kind) &&
        kind == "rotation" && hdf5::read_numbers(file, path, most_rotation_values, values) &&
        values.size() > 1) {
      return path;
    }
    here = path;
    next.clear();
    hdf5::read_text_attribute(object.get(), "depends_on", next);
  }
  H5Eclear2(H5E_DEFAULT);
  return std::string();
}

// Per-frame rotation ranges from the first source that has them: a range or
// increment beside the angles, the ends of the frames, or the differences
// of successive starts. `description` says which.
std::vector<double> rotation_ranges(hid_t file, const std::string& path, double factor,
                                    const std::vector<double>& starts, std::string& description) {
  const std::string folder = parent_of(path);
  const std::string name = object_name(path);
  std::vector<double> values;
  for (const char* suffix : {"_range_average", "_increment", "_increment_set"}) {
    const std::string candidate = folder + name + suffix;
    if (hdf5::read_numbers(file, candidate, most_rotation_values, values)) {
      for (double& v : values) v *= factor;
      description = candidate;
      return values;
    }
  }
  if (hdf5::read_numbers(file, folder + name + "_end", most_rotation_values, values) &&
      values.size() == starts.size()) {
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = values[k] * factor - starts[k];
    description = folder + name + "_end minus the starts";
    return values;
  }
  if (starts.size() > 1) {
    values.resize(starts.size());
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) values[k] = starts[k + 1] - starts[k];
    values.back() = values[values.size() - 2];
    description = "differences of successive starts";
    return values;
  }
  description = "absent";
  return {};
}

void read_rotation(hid_t file, nxmx_geometry& geometry) {
  std::string path;
  for (const char* candidate : {"/entry/sample/goniometer/omega", "/entry/data/omega"}) {
    if (hdf5::object_exists(file, candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) path = scanned_rotation(file);
  std::vector<double> starts;
  if (path.empty() || !hdf5::read_numbers(file, path, most_rotation_values, starts)) {
    geometry.sources += "; rotation: absent";
    return;
  }
  std::string units = hdf5::units_of(file, path);
  const bool assumed = units.empty();
  if (assumed) units = "deg";
  double factor = 1.0;
  if (!hdf5::angle_to_degrees(units, factor)) {
    geometry.sources += "; rotation: " + path + " (unknown unit \"" + units + "\", ignored)";
    return;
  }
  for (double& start : starts) start *= factor;
  std::string range_source;
  geometry.rotation_range = rotation_ranges(file, path, factor, starts, range_source);
  geometry.rotation_start = std::move(starts);
  geometry.sources += "; rotation: " + path + " (" + units +
                      (assumed ? ", no units attribute" : "") + "), range: " + range_source;
}

void add_tag(nxmx_geometry& geometry, const char* name, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  geometry.tags.emplace_back(name, text);
}

}  // namespace

nxmx_geometry read_nxmx_geometry(hid_t file) {
  nxmx_geometry geometry;
  const found_value pixel_size = find_value(
      file, {detector + "x_pixel_size", detector + "module/fast_pixel_direction"},
      hdf5::length_to_mm, "m");
  const found_value distance =
      find_value(file, {detector + "detector_distance", detector + "distance"},
                 hdf5::length_to_mm, "m");
  const found_value wavelength = find_value(
      file,
      {"/entry/instrument/beam/incident_wavelength", "/entry/sample/beam/incident_wavelength",
       "/entry/instrument/monochromator/wavelength"},
      hdf5::wavelength_to_angstrom, "angstrom");
  // tavrik's x runs along the slow index: the file's y (slow) centre is our X.
  const found_value beam_slow = beam_coordinate(file, detector + "beam_center_y", pixel_size);
  const found_value beam_fast = beam_coordinate(file, detector + "beam_center_x", pixel_size);
  const found_value cutoff = find_value(
      file,
      {detector + "saturation_value", detector + "detectorSpecific/countrate_correction_count_cutoff"},
      plain_number, "counts");

  if (pixel_size.found && pixel_size.value > 0) add_tag(geometry, "PIXEL_SIZE", pixel_size.value);
  if (distance.found && distance.value > 0) add_tag(geometry, "DISTANCE", distance.value);
  if (wavelength.found && wavelength.value > 0) add_tag(geometry, "WAVELENGTH", wavelength.value);
  if (beam_slow.found && beam_fast.found) {
    add_tag(geometry, "BEAM_CENTER_X", beam_slow.value);
    add_tag(geometry, "BEAM_CENTER_Y", beam_fast.value);
  }
  if (cutoff.found && cutoff.value > 0) add_tag(geometry, "COUNT_CUTOFF", cutoff.value);

  geometry.sources = "pixel size: " + pixel_size.source + "; distance: " + distance.source +
                     "; wavelength: " + wavelength.source + "; beam centre x (slow): " +
                     beam_slow.source + "; beam centre y (fast): " + beam_fast.source +
                     "; count cutoff: " + cutoff.source;
  read_rotation(file, geometry);
  return geometry;
}

int store_frame_geometry(const nxmx_geometry& geometry, int frame, img_object* img) {
  int status = IMG_OK;
  for (const auto& tag : geometry.tags) {
    status |= img_set_field(img, tag.first.c_str(), tag.second.c_str());
  }
  const std::vector<double>& starts = geometry.rotation_start;
  const std::vector<double>& ranges = geometry.rotation_range;
  if (frame >= 1 && !starts.empty()) {
    const std::size_t index = static_cast<std::size_t>(frame - 1);
    const double range =
        ranges.empty() ? 0.0 : ranges[index < ranges.size() ? index : ranges.size() - 1];
    // Fewer angles than frames: continue from the last one by the range;
    // without a range such a frame has no rotation.
    const bool known = index < starts.size() || !ranges.empty();
    const double start =
        index < starts.size()
            ? starts[index]
            : starts.back() + static_cast<double>(index - (starts.size() - 1)) * range;
    if (known) status |= img_set_number(img, "OSC_START", "%.10g", start);
    if (known && !ranges.empty()) status |= img_set_number(img, "OSC_RANGE", "%.10g", range);
  }
  status |= img_set_field(img, "GEOMETRY_SOURCES", geometry.sources.c_str());
  return status;
}

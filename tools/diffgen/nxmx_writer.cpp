// NXmx stack writer of the generator: a master file with the geometry, the
// rotation of each frame, a pixel mask and external links to data files of
// at most `frames_per_file` frames each, written one frame at a time through
// the HDF5 filter pipeline (bitshuffle + LZ4 by default, from the plugin).

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "libimage/hdf5_handle.h"
#include "libimage/hdf5_plugins.h"

namespace diffgen {
namespace {

// The value as the SMV writer prints it ("%.6g"), so that a frame's tags
// and those of the SMV image of the same pattern are the same numbers.
double as_printed(double value) {
  // Six significant digits survive: 123.45678 is printed as 123.457 and read back as 123.457.
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return std::strtod(text, nullptr);
}

// The string type is made exactly as wide as the text, so "NXmx" takes four bytes and no
// terminator is stored. The same type describes the memory and the file, so the bytes go in
// unconverted.
bool set_text_attribute(hid_t object, const char* name, const std::string& text) {
  hdf5::handle type(H5Tcopy(H5T_C_S1));
  H5Tset_size(type.get(), text.size());
  hdf5::handle space(H5Screate(H5S_SCALAR));
  hdf5::handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
  return attribute.valid() && H5Awrite(attribute.get(), type.get(), text.data()) >= 0;
}

// Stored as 32-bit little-endian whatever the host; HDF5 converts from the native int on writing.
bool set_int_attribute(hid_t object, const char* name, int value) {
  hdf5::handle space(H5Screate(H5S_SCALAR));
  hdf5::handle attribute(
      H5Acreate2(object, name, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
  return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_INT, &value) >= 0;
}

// Returns a raw id that the caller has to own, which the callers here do by wrapping it in
// hdf5::handle at once. A failed creation gives a negative id; nothing checks it directly, but
// creating a dataset beneath it then fails and is reported. A null nx_class leaves the group
// without a class attribute.
hid_t make_group(hid_t parent, const char* name, const char* nx_class) {
  const hid_t group = H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (group >= 0 && nx_class) set_text_attribute(group, "NX_class", nx_class);
  return group;
}

bool write_text(hid_t parent, const char* name, const std::string& text) {
  hdf5::handle type(H5Tcopy(H5T_C_S1));
  H5Tset_size(type.get(), text.size());
  hdf5::handle space(H5Screate(H5S_SCALAR));
  hdf5::handle dataset(
      H5Dcreate2(parent, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  return dataset.valid() &&
         H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) >= 0;
}

// A double scalar, or a one-dimensional array when `values` has several.
bool write_numbers(hid_t parent, const char* name, const std::vector<double>& values,
                   const char* units) {
  // A single value gets a scalar space rather than an array of length one, so a stack of one frame
  // stores its omega as a scalar too.
  const hsize_t count = values.size();
  hdf5::handle space(values.size() == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr));
  hdf5::handle dataset(H5Dcreate2(parent, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                              H5P_DEFAULT));
  if (!dataset.valid() || H5Dwrite(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                values.data()) < 0) {
    return false;
  }
  // Null units mean a plain number: no attribute is written and the dataset alone decides the
  // result.
  return !units || set_text_attribute(dataset.get(), "units", units);
}

// Modules and gaps repeat with period module + gap, starting with a module at index 0. With a
// module of 4 and a gap of 2, indices 4 and 5 lie in a gap and 6 starts the next module.
bool in_gap(int index, int module, int gap) { return index % (module + gap) >= module; }

// One flag per pixel: bit 0 (gap) where the Eiger2 module layout leaves no sensor.
std::vector<std::uint32_t> module_gap_mask(int nslow, int nfast, bool gaps) {
  // Widening before the multiplication keeps the product of two ints from overflowing. Without
  // gaps the mask is still full size and all zero, because stored_pixels reads one flag for each
  // pixel.
  std::vector<std::uint32_t> mask(static_cast<std::size_t>(nslow) * nfast, 0);
  if (!gaps) return mask;
  for (int i = 0; i < nslow; ++i) {
    for (int j = 0; j < nfast; ++j) {
      if (in_gap(i, eiger2_module_slow, eiger2_gap_slow) ||
          in_gap(j, eiger2_module_fast, eiger2_gap_fast)) {
        mask[static_cast<std::size_t>(i) * nfast + j] = 1;
      }
    }
  }
  return mask;
}

// The frame's pixels as stored: gaps at the type's largest value, counts
// clamped below it (and, for 32 bits, to what an int holds, as a detector's
// counts are).
template <typename stored>
std::vector<stored> stored_pixels(const image& frame, const std::vector<std::uint32_t>& mask) {
  // The arithmetic is in 64 bits because the largest 32-bit unsigned value does not fit an int.
  // For 4-byte pixels a gap is stored as 4294967295, while a count stops at 2147483647.
  constexpr std::int64_t largest = std::numeric_limits<stored>::max();
  constexpr std::int64_t top =
      sizeof(stored) == 2 ? largest : std::numeric_limits<std::int32_t>::max();
  std::vector<stored> out(frame.pixels.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    // The mask and the frame share one index, so both must have the same nslow by nfast layout,
    // row by row along fast. Negative counts become 0.
    const std::int64_t value = mask[k] ? largest : std::clamp<std::int64_t>(frame.pixels[k], 0, top);
    out[k] = static_cast<stored>(value);
  }
  return out;
}

// Adds the filter to a dataset creation list that already has a chunked layout. On failure, error
// is filled only when the filter is unavailable; if a property call fails it stays as it was, and
// write_data_file supplies a general message.
bool set_compression(hid_t creation, const std::string& compression, int bytes,
                     std::string& error) {
  if (compression == "none") return true;
  if (compression == "deflate") return H5Pset_deflate(creation, 4) >= 0;
  // Any name other than none, deflate and lz4 ends up here as bitshuffle.
  const H5Z_filter_t id = compression == "lz4" ? 32004 : 32008;
  // Asking first, which also lets HDF5 try to load the plugin, gives a message that names the
  // missing filter instead of a bare failure when the dataset is created.
  if (H5Zfilter_avail(id) <= 0) {
    error = "HDF5 filter " + std::to_string(id) + " (" + compression +
            ") is not available: install the Debian package " +
            (id == 32004 ? "hdf5-filter-plugin" : "bitshuffle");
    return false;
  }
  // Mandatory makes a write fail if the filter cannot run, rather than letting the chunk be stored
  // uncompressed.
  if (id == 32004) return H5Pset_filter(creation, id, H5Z_FLAG_MANDATORY, 0, nullptr) >= 0;
  // Bitshuffle: default block size, element size, LZ4 compression.
  const unsigned values[5] = {0, 2, static_cast<unsigned>(bytes), 0, 2};
  return H5Pset_filter(creation, id, H5Z_FLAG_MANDATORY, 5, values) >= 0;
}

// Writes frames [first, first + count) of the stack into one data file.
bool write_data_file(const std::string& path, const pattern& p, const nxmx_layout& layout,
                     int first, int count, const std::vector<std::uint32_t>& mask,
                     std::string& error) {
  // An existing file of this name is overwritten.
  hdf5::handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
  if (!file.valid()) {
    error = "cannot create " + path;
    return false;
  }
  hdf5::handle entry(make_group(file.get(), "entry", "NXentry"));
  hdf5::handle data(make_group(entry.get(), "data", "NXdata"));
  const hsize_t dims[3] = {static_cast<hsize_t>(count), static_cast<hsize_t>(p.nslow),
                           static_cast<hsize_t>(p.nfast)};
  // One chunk is one whole frame, so each write below fills exactly one chunk and it is compressed
  // once. The same array serves as the size of the hyperslab.
  const hsize_t chunk[3] = {1, dims[1], dims[2]};
  hdf5::handle creation(H5Pcreate(H5P_DATASET_CREATE));
  H5Pset_chunk(creation.get(), 3, chunk);
  if (!set_compression(creation.get(), layout.compression, layout.bytes, error)) {
    // Relies on error arriving empty; text left over from an earlier call would be kept in place
    // of this message.
    if (error.empty()) error = "cannot set the compression of " + path;
    return false;
  }
  const hid_t type = layout.bytes == 4 ? H5T_STD_U32LE : H5T_STD_U16LE;
  hdf5::handle space(H5Screate_simple(3, dims, nullptr));
  hdf5::handle dataset(
      H5Dcreate2(data.get(), "data", type, space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT));
  if (!dataset.valid()) {
    error = "cannot create the frames of " + path;
    return false;
  }
  // Skipping the first dimension describes one nslow by nfast frame in memory, which must hold as
  // many elements as the file selection.
  hdf5::handle memory(H5Screate_simple(2, dims + 1, nullptr));
  for (int k = 0; k < count; ++k) {
    // The pattern is chosen by the index in the whole stack, while k is the position in this file.
    // A frame therefore has the same pixels however the stack is split into files.
    const image frame = make_pattern(frame_pattern(p, first + k));
    const hsize_t start[3] = {static_cast<hsize_t>(k), 0, 0};
    H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, chunk, nullptr);
    herr_t written = -1;
    if (layout.bytes == 4) {
      const std::vector<std::uint32_t> pixels = stored_pixels<std::uint32_t>(frame, mask);
      written = H5Dwrite(dataset.get(), H5T_NATIVE_UINT32, memory.get(), space.get(), H5P_DEFAULT,
                         pixels.data());
    } else {
      const std::vector<std::uint16_t> pixels = stored_pixels<std::uint16_t>(frame, mask);
      written = H5Dwrite(dataset.get(), H5T_NATIVE_UINT16, memory.get(), space.get(), H5P_DEFAULT,
                         pixels.data());
    }
    if (written < 0) {
      error = "cannot write frame " + std::to_string(first + k + 1) + " to " + path;
      return false;
    }
  }
  // Image numbers count from 1 and include both ends: first = 100 with count = 100 gives 101 to
  // 200.
  return set_int_attribute(dataset.get(), "image_nr_low", first + 1) &&
         set_int_attribute(dataset.get(), "image_nr_high", first + count);
}

bool write_detector(hid_t instrument, const pattern& p, const nxmx_layout& layout,
                    const std::vector<std::uint32_t>& mask) {
  hdf5::handle detector(make_group(instrument, "detector", "NXdetector"));
  // Rounded before use, so that the stored pixel size and the beam centres derived from it agree.
  const double pixel_size = as_printed(p.pixel_size);
  // Beam centre in pixels along fast (x) and slow (y), from the mm the SMV
  // image of the same pattern carries.
  const double beam_fast = as_printed(beam_mm(p.beam_y, p.nfast, pixel_size)) / pixel_size;
  const double beam_slow = as_printed(beam_mm(p.beam_x, p.nslow, pixel_size)) / pixel_size;
  // Lengths are held in mm and stored in metres. The chain stops at the first failed write, and ok
  // then also holds back the mask.
  bool ok = write_numbers(detector.get(), "x_pixel_size", {pixel_size / 1000.0}, "m") &&
            write_numbers(detector.get(), "y_pixel_size", {pixel_size / 1000.0}, "m") &&
            write_numbers(detector.get(), "detector_distance", {as_printed(p.distance) / 1000.0}, "m") &&
            write_numbers(detector.get(), "beam_center_x", {beam_fast}, "pixel") &&
            write_numbers(detector.get(), "beam_center_y", {beam_slow}, "pixel") &&
            write_numbers(detector.get(), "saturation_value", {static_cast<double>(p.overload)},
                          nullptr) &&
            write_numbers(detector.get(), "bit_depth_image", {8.0 * layout.bytes}, nullptr);
  const hsize_t dims[2] = {static_cast<hsize_t>(p.nslow), static_cast<hsize_t>(p.nfast)};
  hdf5::handle space(H5Screate_simple(2, dims, nullptr));
  hdf5::handle creation(H5Pcreate(H5P_DATASET_CREATE));
  // Deflate needs a chunked layout; the whole mask is one chunk.
  H5Pset_chunk(creation.get(), 2, dims);
  H5Pset_deflate(creation.get(), 4);
  hdf5::handle dataset(H5Dcreate2(detector.get(), "pixel_mask", H5T_STD_U32LE, space.get(),
                              H5P_DEFAULT, creation.get(), H5P_DEFAULT));
  ok = ok && dataset.valid() &&
       H5Dwrite(dataset.get(), H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, mask.data()) >= 0;
  hdf5::handle specific(make_group(detector.get(), "detectorSpecific", nullptr));
  // The number of images is that of the whole stack, not of one data file.
  return ok && write_numbers(specific.get(), "nimages", {static_cast<double>(layout.frames)}, nullptr) &&
         write_text(specific.get(), "compression", layout.compression);
}

bool write_rotation(hid_t entry, const pattern& p, int frames) {
  hdf5::handle sample(make_group(entry, "sample", "NXsample"));
  hdf5::handle goniometer(make_group(sample.get(), "goniometer", "NXtransformations"));
  std::vector<double> omega(static_cast<std::size_t>(frames));
  // Taking the angle from frame_pattern keeps omega equal to the start angle each frame is drawn
  // with: a start of 10 and a range of 0.5 give 10, 10.5, 11.
  for (int k = 0; k < frames; ++k) omega[static_cast<std::size_t>(k)] = frame_pattern(p, k).osc_start;
  return write_numbers(goniometer.get(), "omega", omega, "deg") &&
         write_numbers(goniometer.get(), "omega_range_average", {p.osc_range}, "deg");
}

// "x_master.h5" -> "x"; another name loses its extension.
std::string stem_of(const std::string& master) {
  std::string stem = master;
  const std::size_t dot = stem.rfind('.');
  const std::size_t slash = stem.rfind('/');
  // A dot before the last slash belongs to a directory, so "run.1/x" stays whole.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  const std::string suffix = "_master";
  // The name must be longer than the suffix, so a bare "_master.h5" gives "_master" and not an
  // empty stem.
  if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0) {
    stem.resize(stem.size() - suffix.size());
  }
  return stem;
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Index 0 gives the first pattern unchanged. The seed feeds all the random streams of
// make_pattern, so noise, crystal orientation and hot pixels are drawn anew for each frame. The
// angle is computed from the first frame rather than summed step by step, so rounding does not
// build up.
pattern frame_pattern(const pattern& first, int index) {
  pattern p = first;
  p.seed = first.seed + static_cast<std::uint32_t>(index);
  p.osc_start = first.osc_start + index * first.osc_range;
  return p;
}

// Writes the master's geometry first, then each data file followed by its link. On failure it
// returns false with the reason in error, and files already created stay on disk.
bool write_nxmx(const std::string& master_path, const pattern& p, const nxmx_layout& layout,
                std::string& error) {
  // A frames_per_file of 0 would keep the loop below from ever advancing.
  if (layout.frames < 1 || layout.frames_per_file < 1 || (layout.bytes != 2 && layout.bytes != 4)) {
    error = "frames, frames per file and bytes per pixel (2 or 4) must be given";
    return false;
  }
  // Stops HDF5 from printing its own error stack; the setting is not restored on return, and
  // failures are reported through error instead.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  img_keep_hdf5_plugins_loaded();
  // Built once and shared, so the pixel mask in the master flags the same pixels that the data
  // files store as gaps.
  const std::vector<std::uint32_t> mask = module_gap_mask(p.nslow, p.nfast, layout.module_gaps);
  const std::string stem = stem_of(master_path);
  hdf5::handle file(H5Fcreate(master_path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
  if (!file.valid()) {
    error = "cannot create " + master_path;
    return false;
  }
  hdf5::handle entry(make_group(file.get(), "entry", "NXentry"));
  hdf5::handle instrument(make_group(entry.get(), "instrument", "NXinstrument"));
  hdf5::handle beam(make_group(instrument.get(), "beam", "NXbeam"));
  hdf5::handle data(make_group(entry.get(), "data", "NXdata"));
  if (!write_text(entry.get(), "definition", "NXmx") ||
      !write_numbers(beam.get(), "incident_wavelength", {as_printed(p.wavelength)}, "angstrom") ||
      !write_detector(instrument.get(), p, layout, mask) || !write_rotation(entry.get(), p, layout.frames)) {
    error = "cannot write the geometry of " + master_path;
    return false;
  }
  // With 250 frames at 100 per file, first runs through 0, 100 and 200, and the counts are 100,
  // 100 and 50.
  for (int first = 0, number = 1; first < layout.frames; first += layout.frames_per_file, ++number) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_data_%06d.h5", number);
    const std::string data_path = stem + suffix;
    const int count = std::min(layout.frames_per_file, layout.frames - first);
    if (!write_data_file(data_path, p, layout, first, count, mask, error)) return false;
    char link[32];
    std::snprintf(link, sizeof link, "data_%06d", number);
    // The link holds the bare file name, which HDF5 can resolve against the master's directory, so
    // the set can be moved together. The object path must match the groups and dataset that
    // write_data_file creates.
    if (H5Lcreate_external(file_name_of(data_path).c_str(), "/entry/data/data", data.get(), link,
                           H5P_DEFAULT, H5P_DEFAULT) < 0) {
      error = "cannot link " + data_path + " from " + master_path;
      return false;
    }
  }
  return true;
}

}  // namespace diffgen

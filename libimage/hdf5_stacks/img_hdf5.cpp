// Image stacks in HDF5 files of the NXmx layout: a master file whose frames
// are /entry/data/data (a virtual dataset) or the data_NNNNNN external links
// in number order, or a data file alone with its /entry/data/data. Frames are
// (frames, slow, fast) integer datasets; one frame is read at a time through
// the library's filter pipeline (bitshuffle, LZ4 and deflate come as plugins
// or built in). Every source of the frames is opened before the stack counts
// as open: a virtual dataset over a missing file would read as zeros.
//
// Pixel values: values above INT_MAX (only 32-bit unsigned or 64-bit types
// hold them) are clamped to INT_MAX, so they count as overloaded unless
// masked. Masked pixels are those with any of the lower 16 bits set in the
// pixel_mask; without a mask, pixels holding the largest value of an
// unsigned stored type (the detector's mark for gaps and dead pixels).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <libdeflate.h>

#include "bitshuffle_frames.h"
#include "hdf5_support.h"
#include "libimage/hdf5_plugins.h"
#include "nxmx_geometry.h"
#include "stack_module.h"

namespace {

constexpr int most_sources = 100000;  // links or virtual mappings a stack may have
// Pixels per frame: 3.7 times an Eiger2 16M frame; a hostile file declaring
// more would make a frame read allocate gigabytes before the data fail.
constexpr hsize_t most_frame_pixels = hsize_t{1} << 26;

// One dataset that frames come from. For a virtual dataset `frames` covers
// its whole first extent and `checked` lists the source datasets behind it,
// kept open for their filter checks.
struct frame_source {
  hdf5::handle dataset;
  std::string name;        // object path in the master, for reasons
  std::int64_t first = 0;  // stack frame index (0-based) of its frame 0
  std::int64_t frames = 0;
  bool filters_checked = false;
  struct mapped {
    hdf5::handle dataset;
    std::int64_t first = 0, last = 0;  // frames of the virtual dataset it fills
  };
  std::vector<mapped> mapped_sources;
};

}  // namespace

struct hdf5_stack {
  std::string error;
  std::string folder;  // the master's directory, for linked and mapped files
  hdf5::handle file;
  hdf5::handle access;  // dataset access: links and mappings resolve beside the master
  std::vector<frame_source> sources;
  std::int64_t frames = 0;
  int slow = 0, fast = 0;
  std::size_t pixel_bytes = 0;  // stored integer width
  bool pixel_signed = false;
  bool mask_in_file = false;
  std::string mask_path;            // the pixel_mask dataset, when the file has one
  bool mask_loaded = false;         // its pixels were read (or there is none)
  std::string mask_error;           // why they could not be read
  // The file's pixel_mask, one bit per pixel (pixel k is bit k % 8 of byte
  // k / 8): an eighth of the frame's flags stays in memory beside the frame.
  // Empty when it masks no pixel.
  std::vector<unsigned char> mask_bits;
  nxmx_geometry geometry;
  bool has_geometry = false;  // the file opened, so its geometry was looked for
  bool live = false;          // opened alongside a writer in SWMR mode
};

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Why `path` (in `location`) cannot be opened: a missing linked file is
// named, anything else is the library's reason.
std::string open_failure(hdf5_stack* stack, hid_t location, const std::string& path) {
  std::string library_reason = hdf5::last_error("cannot be opened");
  std::string file, object;
  if (hdf5::external_link_target(location, path, file, object) && !file.empty()) {
    const std::string resolved = file.front() == '/' ? file : stack->folder + file;
    if (!file_exists(resolved)) {
      return "data file " + file + " not found (linked from " + path + ")";
    }
    return "cannot open " + object + " in " + file + " (linked from " + path +
           "): " + library_reason;
  }
  if (!hdf5::object_exists(location, path)) return path + " is missing";
  return "cannot open " + path + ": " + library_reason;
}

// Checks the frame dataset's shape and type and records them in the stack
// (the first source) or compares them (the others). Empty or the reason.
std::string check_frame_dataset(hdf5_stack* stack, hid_t dataset, const std::string& name,
                                bool first, std::int64_t& frames) {
  hdf5::handle space(H5Dget_space(dataset));
  hdf5::handle type(H5Dget_type(dataset));
  if (!space.valid() || !type.valid()) return name + ": " + hdf5::last_error("unreadable");
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank != 3) {
    return name + " has " + std::to_string(rank) + " dimensions, frames need 3 (frame, slow, fast)";
  }
  hsize_t dims[3];
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  const std::size_t bytes = H5Tget_size(type.get());
  if (H5Tget_class(type.get()) != H5T_INTEGER ||
      (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)) {
    return name + " does not hold integer pixels";
  }
  if (dims[1] == 0 || dims[2] == 0 || dims[1] > most_frame_pixels || dims[2] > most_frame_pixels ||
      dims[1] * dims[2] > most_frame_pixels) {
    return name + " has frames of " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]) +
           " pixels, which cannot be held";
  }
  const bool is_signed = H5Tget_sign(type.get()) == H5T_SGN_2;
  if (first) {
    stack->slow = static_cast<int>(dims[1]);
    stack->fast = static_cast<int>(dims[2]);
    stack->pixel_bytes = bytes;
    stack->pixel_signed = is_signed;
  } else if (static_cast<int>(dims[1]) != stack->slow || static_cast<int>(dims[2]) != stack->fast ||
             bytes != stack->pixel_bytes || is_signed != stack->pixel_signed) {
    return name + " holds frames of another size or type than the first data file";
  }
  if (dims[0] > static_cast<hsize_t>(INT_MAX)) return name + " declares too many frames";
  frames = static_cast<std::int64_t>(dims[0]);
  return std::string();
}

// Opens every source a virtual dataset maps; the reason of the first that
// does not open, or empty.
std::string open_mapped_sources(hdf5_stack* stack, frame_source& source) {
  hdf5::handle creation(H5Dget_create_plist(source.dataset.get()));
  size_t count = 0;
  if (!creation.valid() || H5Pget_virtual_count(creation.get(), &count) < 0) {
    return source.name + ": " + hdf5::last_error("virtual dataset unreadable");
  }
  if (count > static_cast<size_t>(most_sources)) return source.name + " maps too many sources";
  for (size_t k = 0; k < count; ++k) {
    char file_name[4096] = "";
    char dataset_name[4096] = "";
    if (H5Pget_virtual_filename(creation.get(), k, file_name, sizeof file_name) < 0 ||
        H5Pget_virtual_dsetname(creation.get(), k, dataset_name, sizeof dataset_name) < 0) {
      return source.name + ": " + hdf5::last_error("virtual mapping unreadable");
    }
    hdf5::handle space(H5Pget_virtual_vspace(creation.get(), k));
    hsize_t low[H5S_MAX_RANK] = {}, high[H5S_MAX_RANK] = {};
    if (!space.valid() || H5Sget_select_bounds(space.get(), low, high) < 0) {
      return source.name + ": " + hdf5::last_error("virtual mapping unreadable");
    }
    frame_source::mapped mapped;
    mapped.first = static_cast<std::int64_t>(std::min<hsize_t>(low[0], INT_MAX));
    mapped.last = static_cast<std::int64_t>(std::min<hsize_t>(high[0], INT_MAX));
    const std::string file = file_name;
    if (file.empty()) return source.name + " maps a source without a file name";
    if (file == ".") {
      mapped.dataset = hdf5::handle(H5Dopen2(stack->file.get(), dataset_name, stack->access.get()));
      if (!mapped.dataset.valid()) {
        return "frames of " + source.name + ": " +
               open_failure(stack, stack->file.get(), dataset_name);
      }
    } else {
      const std::string resolved = file.front() == '/' ? file : stack->folder + file;
      if (!file_exists(resolved)) {
        return "data file " + file + " not found (mapped by " + source.name + ")";
      }
      hdf5::handle other(H5Fopen(resolved.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
      if (other.valid()) {
        mapped.dataset = hdf5::handle(H5Dopen2(other.get(), dataset_name, stack->access.get()));
      }
      if (!mapped.dataset.valid()) {
        return "cannot open " + std::string(dataset_name) + " in " + file + " (mapped by " +
               source.name + "): " + hdf5::last_error("cannot be opened");
      }
    }
    source.mapped_sources.push_back(std::move(mapped));
  }
  return std::string();
}

// Adds one frame dataset (opened already) after the sources so far.
std::string add_source(hdf5_stack* stack, hdf5::handle dataset, const std::string& name) {
  frame_source source;
  source.dataset = std::move(dataset);
  source.name = name;
  std::string reason =
      check_frame_dataset(stack, source.dataset.get(), name, stack->sources.empty(), source.frames);
  if (!reason.empty()) return reason;
  hdf5::handle creation(H5Dget_create_plist(source.dataset.get()));
  if (creation.valid() && H5Pget_layout(creation.get()) == H5D_VIRTUAL) {
    reason = open_mapped_sources(stack, source);
    if (!reason.empty()) return reason;
  }
  source.first = stack->frames;
  stack->frames += source.frames;
  if (stack->frames > INT_MAX) return "the stack has too many frames";
  stack->sources.push_back(std::move(source));
  return std::string();
}

// Collects the data_NNNNNN link names under /entry/data, in number order.
herr_t collect_data_link(hid_t, const char* name, const H5L_info_t*, void* data) {
  auto* names = static_cast<std::vector<std::string>*>(data);
  if (std::strncmp(name, "data_", 5) != 0 || name[5] == '\0') return 0;
  for (const char* p = name + 5; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  }
  names->push_back(name);
  return names->size() > static_cast<std::size_t>(most_sources) ? 1 : 0;
}

bool by_number(const std::string& a, const std::string& b) {
  // Equal-width names sort as text; a longer number is a larger one.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string find_frames(hdf5_stack* stack) {
  const hid_t file = stack->file.get();
  const std::string single = "/entry/data/data";
  if (H5Lexists(file, "/entry", H5P_DEFAULT) > 0 &&
      H5Lexists(file, "/entry/data", H5P_DEFAULT) > 0 &&
      H5Lexists(file, single.c_str(), H5P_DEFAULT) > 0) {
    hdf5::handle dataset(H5Dopen2(file, single.c_str(), stack->access.get()));
    if (!dataset.valid()) return open_failure(stack, file, single);
    return add_source(stack, std::move(dataset), single);
  }
  H5Eclear2(H5E_DEFAULT);
  std::vector<std::string> names;
  if (hdf5::object_exists(file, "/entry/data")) {
    hdf5::handle group(H5Gopen2(file, "/entry/data", H5P_DEFAULT));
    if (group.valid()) {
      hsize_t index = 0;
      H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_INC, &index, collect_data_link, &names);
    }
    H5Eclear2(H5E_DEFAULT);
  }
  if (names.empty()) return "no frames: neither /entry/data/data nor /entry/data/data_NNNNNN";
  std::sort(names.begin(), names.end(), by_number);
  for (const std::string& name : names) {
    const std::string path = "/entry/data/" + name;
    hdf5::handle dataset(H5Dopen2(file, path.c_str(), stack->access.get()));
    if (!dataset.valid()) return open_failure(stack, file, path);
    std::string reason = add_source(stack, std::move(dataset), path);
    if (!reason.empty()) return reason;
  }
  return std::string();
}

// Finds the pixel mask and checks its shape and type; its pixels are read
// by the first frame read (load_mask), so that counting a stack's frames
// never inflates it. `source` tells the log where it came from.
std::string find_mask(hdf5_stack* stack, std::string& source) {
  const hid_t file = stack->file.get();
  std::string path;
  for (const char* candidate : {"/entry/instrument/detector/pixel_mask",
                                "/entry/instrument/detector/detectorSpecific/pixel_mask"}) {
    if (hdf5::object_exists(file, candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) {
    source = stack->pixel_signed || stack->pixel_bytes > 4
                 ? "none (no pixel_mask; signed pixels have no gap value)"
                 : "none (no pixel_mask; pixels at the largest stored value are masked)";
    stack->mask_loaded = true;
    return std::string();
  }
  hdf5::handle dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT));
  if (!dataset.valid()) return path + ": " + hdf5::last_error("cannot be opened");
  hdf5::handle space(H5Dget_space(dataset.get()));
  hdf5::handle type(H5Dget_type(dataset.get()));
  if (!space.valid() || !type.valid()) return path + ": " + hdf5::last_error("unreadable");
  const std::size_t bytes = H5Tget_size(type.get());
  hsize_t dims[2] = {};
  if (H5Sget_simple_extent_ndims(space.get()) != 2 || H5Tget_class(type.get()) != H5T_INTEGER ||
      (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)) {
    return path + " is not a two-dimensional integer array";
  }
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  if (dims[0] != static_cast<hsize_t>(stack->slow) ||
      dims[1] != static_cast<hsize_t>(stack->fast)) {
    return path + " is " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) +
           ", frames are " + std::to_string(stack->slow) + " x " + std::to_string(stack->fast);
  }
  stack->mask_in_file = true;
  stack->mask_path = path;
  source = path;
  return std::string();
}

// A mask stored as one chunk compressed by deflate alone, in native words,
// is read raw and inflated here by libdeflate, several times faster than
// the library's zlib filter. False when the layout is another one or any
// step fails: the library's own read then decides.
bool inflate_single_chunk(hid_t dataset, hid_t type, hid_t memory_type, std::size_t count,
                          std::size_t bytes, void* words) {
  hdf5::handle creation(H5Dget_create_plist(dataset));
  hsize_t chunk[2] = {};
  H5Z_filter_t filter = -1;
  if (!creation.valid() || H5Pget_layout(creation.get()) != H5D_CHUNKED ||
      H5Pget_chunk(creation.get(), 2, chunk) != 2 || chunk[0] * chunk[1] != count ||
      H5Pget_nfilters(creation.get()) != 1 || H5Tequal(type, memory_type) <= 0) {
    return false;
  }
  unsigned flags = 0;
  size_t values = 0;
  unsigned config = 0;
  filter = H5Pget_filter2(creation.get(), 0, &flags, &values, nullptr, 0, nullptr, &config);
  const hsize_t origin[2] = {0, 0};
  hsize_t stored = 0;
  if (filter != H5Z_FILTER_DEFLATE ||
      H5Dget_chunk_storage_size(dataset, origin, &stored) < 0 || stored == 0 ||
      stored > count * bytes + (count * bytes >> 3) + 4096) {
    return false;
  }
  std::vector<unsigned char> deflated(static_cast<std::size_t>(stored));
  std::uint32_t skipped = 0;
  if (H5Dread_chunk(dataset, H5P_DEFAULT, origin, &skipped, deflated.data()) < 0) return false;
  if ((skipped & 1u) != 0) {  // stored without its filter
    if (stored != count * bytes) return false;
    std::memcpy(words, deflated.data(), deflated.size());
    return true;
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return false;
  std::size_t produced = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(
      inflater, deflated.data(), deflated.size(), words, count * bytes, &produced);
  libdeflate_free_decompressor(inflater);
  return result == LIBDEFLATE_SUCCESS && produced == count * bytes;
}

// The mask's words as one bit per pixel (pixel k is bit k % 8 of byte
// k / 8): set where any of the word's lower 16 bits is. Eight words make a
// byte, a loop the compiler vectorises. True when any pixel is masked.
template <typename word>
bool bits_of(const unsigned char* words, std::size_t count, unsigned char* bits) {
  auto flag = [words](std::size_t k) {
    word w;
    std::memcpy(&w, words + k * sizeof(word), sizeof w);
    return static_cast<unsigned>((static_cast<std::uint64_t>(w) & 0xFFFFu) != 0);
  };
  unsigned any = 0;
  const std::size_t whole = count / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    unsigned byte = 0;
    for (unsigned j = 0; j < 8; ++j) byte |= flag(8 * i + j) << j;
    bits[i] = static_cast<unsigned char>(byte);
    any |= byte;
  }
  if (whole * 8 < count) {
    unsigned byte = 0;
    for (std::size_t k = whole * 8; k < count; ++k) byte |= flag(k) << (k & 7);
    bits[whole] = static_cast<unsigned char>(byte);
    any |= byte;
  }
  return any != 0;
}

// Reads the pixel mask found by find_mask into the stack's bits, once per
// stack: a mask that masks nothing leaves none, so that frames come without
// one. Its words are inflated into `scratch` (`scratch_bytes` long: the
// frame's pixel buffer, which its pixels overwrite next) when they fit
// there, so that the first frame allocates nothing for them. Empty or the
// reason, which every later frame read gives again.
std::string load_mask(hdf5_stack* stack, void* scratch, std::size_t scratch_bytes) {
  if (stack->mask_loaded) return stack->mask_error;
  stack->mask_loaded = true;
  const std::string& path = stack->mask_path;
  hdf5::handle dataset(H5Dopen2(stack->file.get(), path.c_str(), H5P_DEFAULT));
  hdf5::handle type(dataset.valid() ? H5Dget_type(dataset.get()) : H5I_INVALID_HID);
  hdf5::handle memory_type(type.valid() ? H5Tget_native_type(type.get(), H5T_DIR_ASCEND)
                                        : H5I_INVALID_HID);
  if (!memory_type.valid()) {
    stack->mask_error = path + ": " + hdf5::last_error("cannot be read");
    return stack->mask_error;
  }
  const std::size_t count = static_cast<std::size_t>(stack->slow) * stack->fast;
  const std::size_t bytes = H5Tget_size(memory_type.get());
  std::vector<std::uint64_t> own_words;
  void* words = scratch;
  if (count * bytes > scratch_bytes) {
    // Words of the widest type, so that any of the four widths is aligned.
    own_words.resize((count * bytes + 7) / 8);
    words = own_words.data();
  }
  if (!inflate_single_chunk(dataset.get(), type.get(), memory_type.get(), count, bytes, words) &&
      H5Dread(dataset.get(), memory_type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, words) < 0) {
    stack->mask_error = path + ": " + hdf5::last_error("cannot be read");
    return stack->mask_error;
  }
  std::vector<unsigned char> bits((count + 7) / 8);
  const auto* w = static_cast<const unsigned char*>(words);
  bool any_masked = false;
  switch (bytes) {
    case 1:
      any_masked = bits_of<std::uint8_t>(w, count, bits.data());
      break;
    case 2:
      any_masked = bits_of<std::uint16_t>(w, count, bits.data());
      break;
    case 4:
      any_masked = bits_of<std::uint32_t>(w, count, bits.data());
      break;
    default:
      any_masked = bits_of<std::uint64_t>(w, count, bits.data());
      break;
  }
  if (any_masked) stack->mask_bits = std::move(bits);
  return std::string();
}

std::string check_chunks_stored(hid_t dataset, hsize_t frame, hsize_t slow, hsize_t fast,
                                std::size_t pixel_bytes);
// A dataset a writer is still filling may be extended before the pixels of
// its last frames are stored: a live stack counts only the frames up to the
// last one whose pixels are all there (frames are written in order).
void count_stored_frames(hdf5_stack* stack) {
  if (stack->sources.size() != 1 || !stack->sources[0].mapped_sources.empty()) return;
  const hid_t dataset = stack->sources[0].dataset.get();
  while (stack->frames > 0 &&
         !check_chunks_stored(dataset, static_cast<hsize_t>(stack->frames - 1),
                              static_cast<hsize_t>(stack->slow), static_cast<hsize_t>(stack->fast),
                              stack->pixel_bytes)
              .empty()) {
    --stack->frames;
  }
  H5Eclear2(H5E_DEFAULT);
  stack->sources[0].frames = stack->frames;
}

std::string open_stack(hdf5_stack* stack, const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return "not found";
  if (!S_ISREG(info.st_mode)) return "not an ordinary file";
  if (std::FILE* probe = std::fopen(path, "rb")) {
    std::fclose(probe);
  } else {
    return std::string("not readable (") + std::strerror(errno) + ")";
  }
  if (H5Fis_hdf5(path) <= 0) {
    H5Eclear2(H5E_DEFAULT);
    return "not an HDF5 file";
  }
  stack->folder = folder_of(path);
  stack->access = hdf5::handle(H5Pcreate(H5P_DATASET_ACCESS));
  if (!stack->access.valid() ||
      H5Pset_elink_prefix(stack->access.get(), stack->folder.c_str()) < 0 ||
      H5Pset_virtual_prefix(stack->access.get(), stack->folder.c_str()) < 0) {
    return hdf5::last_error("cannot set up file access");
  }
  stack->file = hdf5::handle(H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT));
  if (!stack->file.valid()) {
    // A file a writer still holds in SWMR mode opens only for SWMR reading.
    std::string reason = "cannot open: " + hdf5::last_error("not readable");
    stack->file = hdf5::handle(H5Fopen(path, H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT));
    if (!stack->file.valid()) return reason;
    H5Eclear2(H5E_DEFAULT);
    stack->live = true;
  }
  // The geometry first: it stays available when the frames are missing.
  stack->geometry = read_nxmx_geometry(stack->file.get());
  stack->has_geometry = true;
  std::string reason = find_frames(stack);
  if (!reason.empty()) return reason;
  if (stack->live) count_stored_frames(stack);
  std::string mask_source;
  reason = find_mask(stack, mask_source);
  if (!reason.empty()) return reason;
  stack->geometry.sources += "; pixel mask: " + mask_source;
  return std::string();
}

// The name of a filter and the Debian package that provides it.
void describe_filter(H5Z_filter_t id, std::string& name, std::string& package) {
  struct row {
    H5Z_filter_t id;
    const char* name;
    const char* package;
  };
  static const row filters[] = {{32008, "bitshuffle", "bitshuffle"},
                                {32004, "LZ4", "hdf5-filter-plugin"},
                                {307, "BZip2", "hdf5-filter-plugin"},
                                {32000, "LZF", "hdf5-plugin-lzf"},
                                {32001, "Blosc", "hdf5-filter-plugin-blosc-serial"},
                                {32013, "zfp", "hdf5-filter-plugin-zfp-serial"}};
  for (const row& r : filters) {
    if (r.id == id) {
      name = r.name;
      package = r.package;
      return;
    }
  }
  name = "unknown";
  package.clear();
}

// Empty when every filter of `dataset` is available, else the reason.
std::string check_filters(hid_t dataset) {
  hdf5::handle creation(H5Dget_create_plist(dataset));
  const int count = creation.valid() ? H5Pget_nfilters(creation.get()) : -1;
  if (count < 0) return hdf5::last_error("filters unreadable");
  for (int k = 0; k < count; ++k) {
    unsigned flags = 0;
    size_t values = 0;
    unsigned config = 0;
    const H5Z_filter_t id = H5Pget_filter2(creation.get(), static_cast<unsigned>(k), &flags,
                                           &values, nullptr, 0, nullptr, &config);
    if (id < 0) return hdf5::last_error("filters unreadable");
    if (H5Zfilter_avail(id) > 0) continue;
    H5Eclear2(H5E_DEFAULT);
    std::string name, package;
    describe_filter(id, name, package);
    std::string reason =
        "compression filter " + std::to_string(id) + " (" + name + ") is not available";
    if (!package.empty()) reason += ": install the Debian package " + package;
    return reason;
  }
  return std::string();
}

std::string check_source_filters(frame_source& source) {
  if (source.filters_checked) return std::string();
  std::string reason = check_filters(source.dataset.get());
  for (std::size_t k = 0; reason.empty() && k < source.mapped_sources.size(); ++k) {
    reason = check_filters(source.mapped_sources[k].dataset.get());
  }
  if (reason.empty()) source.filters_checked = true;
  return reason;
}

// A chunked frame whose chunks were never written reads as fill values
// without an error: say so instead. A chunk stored without filters must
// hold exactly its pixels' bytes (the library trusts its index there and
// copies past a shorter block). Frames split into very many chunks are not
// checked (the read itself still fails on damaged ones).
std::string check_chunks_stored(hid_t dataset, hsize_t frame, hsize_t slow, hsize_t fast,
                                std::size_t pixel_bytes) {
  hdf5::handle creation(H5Dget_create_plist(dataset));
  if (!creation.valid() || H5Pget_layout(creation.get()) != H5D_CHUNKED) return std::string();
  hsize_t chunk[3] = {};
  const int filters = H5Pget_nfilters(creation.get());
  if (H5Pget_chunk(creation.get(), 3, chunk) != 3 || chunk[0] == 0 || chunk[1] == 0 ||
      chunk[2] == 0 || filters < 0 || filters > 32) {
    return hdf5::last_error("chunk layout unreadable");
  }
  const hsize_t rows = (slow + chunk[1] - 1) / chunk[1];
  const hsize_t columns = (fast + chunk[2] - 1) / chunk[2];
  if (rows * columns > 4096) return std::string();
  const unsigned all_skipped = filters == 32 ? ~0u : (1u << filters) - 1;
  const hsize_t chunk_bytes = chunk[0] * chunk[1] * chunk[2] * pixel_bytes;
  for (hsize_t r = 0; r < rows; ++r) {
    for (hsize_t c = 0; c < columns; ++c) {
      hsize_t offset[3] = {frame / chunk[0] * chunk[0], r * chunk[1], c * chunk[2]};
      unsigned filter_mask = 0;
      haddr_t address = HADDR_UNDEF;
      hsize_t size = 0;
      if (H5Dget_chunk_info_by_coord(dataset, offset, &filter_mask, &address, &size) < 0) {
        return hdf5::last_error("chunk index unreadable");
      }
      if (address == HADDR_UNDEF) return "no pixels stored for this frame";
      const bool unfiltered = filters == 0 || (filter_mask & all_skipped) == all_skipped;
      if (unfiltered && size != chunk_bytes) {
        return "corrupt: a chunk of this frame holds " + std::to_string(size) +
               " bytes, its pixels take " + std::to_string(chunk_bytes);
      }
    }
  }
  return std::string();
}

// The frame's pixels arrive in img->image in their stored width and are
// widened to int in place from the last pixel down: each int takes at least
// the room of its stored value, so no value is overwritten before it is
// read. The stored values are read through bytes, which may alias the ints.
template <typename stored>
void widen_in_place(int* image, std::size_t count, unsigned char* marked, bool& any_marked) {
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(image);
  constexpr stored largest = std::numeric_limits<stored>::max();
  for (std::size_t k = count; k-- > 0;) {
    stored value;
    std::memcpy(&value, raw + k * sizeof(stored), sizeof(stored));
    if (marked && value == largest) {
      marked[k] = 1;
      any_marked = true;
    }
    if constexpr (sizeof(stored) == 4 && !std::numeric_limits<stored>::is_signed) {
      image[k] = value > static_cast<stored>(INT_MAX) ? INT_MAX : static_cast<int>(value);
    } else {
      image[k] = static_cast<int>(value);
    }
  }
}

hid_t memory_type_of(std::size_t bytes, bool is_signed) {
  switch (bytes) {
    case 1:
      return is_signed ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8;
    case 2:
      return is_signed ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16;
    case 4:
      return is_signed ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
    default:
      return H5T_NATIVE_INT;  // 64-bit: the library converts and clamps to int
  }
}

// Reads the frame's pixels into img. Without a pixel_mask in the file, the
// largest value of an unsigned type marks masked pixels: the mask is
// allocated first (its pages stay unmapped until a flag is set) and dropped
// again when no pixel holds that value.
int read_pixels(hdf5_stack* stack, frame_source& source, hsize_t index, img_object* img) {
  const hsize_t slow = static_cast<hsize_t>(stack->slow);
  const hsize_t fast = static_cast<hsize_t>(stack->fast);
  hdf5::handle file_space(H5Dget_space(source.dataset.get()));
  const hsize_t start[3] = {index, 0, 0};
  const hsize_t count[3] = {1, slow, fast};
  const hsize_t frame_dims[2] = {slow, fast};
  hdf5::handle memory_space(H5Screate_simple(2, frame_dims, nullptr));
  if (!file_space.valid() || !memory_space.valid() ||
      H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0) {
    return img_fail(img, IMG_FORMAT_ERROR, "%s",
                    hdf5::last_error("frame selection failed").c_str());
  }
  const std::size_t bytes = stack->pixel_bytes;
  const bool is_signed = stack->pixel_signed;
  const bitshuffle_read direct = read_bitshuffle_frame(
      source.dataset.get(), index, static_cast<std::size_t>(slow * fast), bytes, img->image);
  if (direct == bitshuffle_read::damaged) {
    return img_fail(img, IMG_FILE_SHORT, "pixels cannot be read: corrupt bitshuffle chunk");
  }
  if (direct == bitshuffle_read::other_layout &&
      H5Dread(source.dataset.get(), memory_type_of(bytes, is_signed), memory_space.get(),
              file_space.get(), H5P_DEFAULT, img->image) < 0) {
    return img_fail(img, IMG_FILE_SHORT, "pixels cannot be read: %s",
                    hdf5::last_error("read failed").c_str());
  }
  const std::size_t pixels = static_cast<std::size_t>(slow * fast);
  const bool mark_largest = !stack->mask_in_file && !is_signed && bytes <= 4;
  if (mark_largest && img_allocate_mask(img) != IMG_OK) {
    return img_fail(img, IMG_NO_MEMORY, "out of memory for the mask");
  }
  unsigned char* marked = mark_largest ? img->mask : nullptr;
  bool any_marked = false;
  switch (bytes) {
    case 1:
      if (is_signed)
        widen_in_place<std::int8_t>(img->image, pixels, nullptr, any_marked);
      else
        widen_in_place<std::uint8_t>(img->image, pixels, marked, any_marked);
      break;
    case 2:
      if (is_signed)
        widen_in_place<std::int16_t>(img->image, pixels, nullptr, any_marked);
      else
        widen_in_place<std::uint16_t>(img->image, pixels, marked, any_marked);
      break;
    case 4:
      if (!is_signed) widen_in_place<std::uint32_t>(img->image, pixels, marked, any_marked);
      break;
    default:
      break;  // int32 needs nothing; 64-bit values arrived converted
  }
  if (mark_largest && !any_marked) {
    // No masked pixel: no mask, so that the frame is analysed exactly like
    // an image of another format.
    std::free(img->mask);
    img->mask = nullptr;
  }
  return IMG_OK;
}

// The stack's mask bits as one flag byte per pixel, eight at a time.
void unpack_mask(const std::vector<unsigned char>& bits, std::size_t count, unsigned char* flags) {
  static const std::vector<std::uint64_t> eight_flags = [] {
    std::vector<std::uint64_t> table(256);
    for (unsigned byte = 0; byte < 256; ++byte) {
      unsigned char spread[8];
      for (unsigned j = 0; j < 8; ++j) spread[j] = (byte >> j) & 1u;
      std::memcpy(&table[byte], spread, 8);
    }
    return table;
  }();
  const std::size_t whole = count / 8;
  for (std::size_t i = 0; i < whole; ++i) std::memcpy(flags + 8 * i, &eight_flags[bits[i]], 8);
  for (std::size_t k = 8 * whole; k < count; ++k) flags[k] = (bits[k >> 3] >> (k & 7)) & 1u;
}

int read_frame(hdf5_stack* stack, int frame, img_object* img) {
  img->error[0] = '\0';
  if (frame < 1 || frame > stack->frames) {
    return img_fail(img, IMG_BAD_ARGUMENT, "frame %d is outside 1..%lld", frame,
                    static_cast<long long>(stack->frames));
  }
  const std::int64_t index = frame - 1;
  auto source = std::upper_bound(stack->sources.begin(), stack->sources.end(), index,
                                 [](std::int64_t i, const frame_source& s) { return i < s.first; });
  --source;  // the last source starting at or before the frame
  const hsize_t local = static_cast<hsize_t>(index - source->first);
  std::string reason = check_source_filters(*source);
  if (reason.empty()) {
    reason = check_chunks_stored(source->dataset.get(), local, static_cast<hsize_t>(stack->slow),
                                 static_cast<hsize_t>(stack->fast), stack->pixel_bytes);
  }
  if (!reason.empty()) return img_fail(img, IMG_FORMAT_ERROR, "%s", reason.c_str());

  img_set_tags(img, 0);
  if (img_set_dimensions(img, stack->slow, stack->fast) != IMG_OK) {
    return img_fail(img, IMG_NO_MEMORY, "out of memory for %d x %d pixels", stack->slow,
                    stack->fast);
  }
  const std::size_t pixels = static_cast<std::size_t>(stack->slow) * stack->fast;
  reason = load_mask(stack, img->image, pixels * sizeof(int));
  if (!reason.empty()) return img_fail(img, IMG_FORMAT_ERROR, "%s", reason.c_str());
  const int status = read_pixels(stack, *source, local, img);
  if (status != IMG_OK) return status;
  if (!stack->mask_bits.empty()) {
    if (img_allocate_mask(img) != IMG_OK) return img_fail(img, IMG_NO_MEMORY, "out of memory");
    unpack_mask(stack->mask_bits, pixels, img->mask);
  }
  if (store_frame_geometry(stack->geometry, frame, img) != IMG_OK) {
    return img_fail(img, IMG_NO_MEMORY, "out of memory for the tags");
  }
  return IMG_OK;
}

// The HDF5 library is not hardened against damaged files: the metadata of
// some make it crash while it looks up links or opens datasets. So a stack
// is opened once in a child process first, and here only when that open
// ends normally. Empty when it did, or when no child could be made (the
// open then runs here as it would have); else the reason.
std::string open_fails_in_child(const char* path) {
  const pid_t child = fork();
  if (child < 0) return std::string();
  if (child == 0) {
    hdf5_stack trial;
    try {
      open_stack(&trial, path);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
  const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return "corrupt: the HDF5 library fails on this file" +
         (signal_number != 0 ? " (signal " + std::to_string(signal_number) + ")" : std::string());
}

// The functions behind img_stack.h, one for one, as the module exports them.

int hdf5_stack_open(hdf5_stack** stack, const char* path) {
  if (!stack) return IMG_BAD_ARGUMENT;
  *stack = new (std::nothrow) hdf5_stack;
  if (!*stack) return IMG_NO_MEMORY;
  if (!path) {
    (*stack)->error = "no file name";
    return IMG_BAD_ARGUMENT;
  }
  hdf5::silence_errors();
  img_keep_hdf5_plugins_loaded();
  std::string reason = open_fails_in_child(path);
  try {
    if (reason.empty()) reason = open_stack(*stack, path);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  H5Eclear2(H5E_DEFAULT);
  if (reason.empty()) return IMG_OK;
  // A stack that failed to open holds no frames and no open files.
  (*stack)->sources.clear();
  (*stack)->mask_bits.clear();
  (*stack)->file.reset();
  (*stack)->frames = 0;
  (*stack)->error = reason;
  return reason == "not found" ? IMG_CANNOT_OPEN : IMG_FORMAT_ERROR;
}

int hdf5_stack_frames(const hdf5_stack* stack) {
  return stack ? static_cast<int>(stack->frames) : 0;
}

int hdf5_stack_frame_dimensions(const hdf5_stack* stack, int* slow, int* fast) {
  const bool open = stack && stack->frames > 0;
  if (slow) *slow = open ? stack->slow : 0;
  if (fast) *fast = open ? stack->fast : 0;
  return open ? IMG_OK : IMG_BAD_ARGUMENT;
}

int hdf5_stack_read_frame(hdf5_stack* stack, int frame, img_object* img) {
  if (!img) return IMG_BAD_ARGUMENT;
  if (!stack) return img_fail(img, IMG_BAD_ARGUMENT, "no stack");
  try {
    const int status = read_frame(stack, frame, img);
    H5Eclear2(H5E_DEFAULT);
    return status;
  } catch (const std::bad_alloc&) {
    H5Eclear2(H5E_DEFAULT);
    return img_fail(img, IMG_NO_MEMORY, "out of memory");
  }
}

int hdf5_stack_geometry(const hdf5_stack* stack, int frame, img_object* img) {
  if (!stack || !img) return IMG_BAD_ARGUMENT;
  if (!stack->has_geometry) return IMG_NO_TAG;
  try {
    return store_frame_geometry(stack->geometry, frame, img);
  } catch (const std::bad_alloc&) {
    return IMG_NO_MEMORY;
  }
}

bool hdf5_stack_live(const hdf5_stack* stack) { return stack && stack->live; }

const char* hdf5_stack_error(const hdf5_stack* stack) { return stack ? stack->error.c_str() : ""; }

void hdf5_stack_close(hdf5_stack* stack) { delete stack; }

}  // namespace

// The module's one export: its functions, for the loader in img_stack.cpp.
extern "C" __attribute__((visibility("default"))) const stack_module* tavrik_stack_module() {
  static const stack_module functions = {
      hdf5_stack_open,       hdf5_stack_frames,   hdf5_stack_frame_dimensions,
      hdf5_stack_read_frame, hdf5_stack_geometry, hdf5_stack_error,
      hdf5_stack_close,      hdf5_stack_live,
  };
  return &functions;
}

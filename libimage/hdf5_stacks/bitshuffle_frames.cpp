// Bitshuffle + LZ4 frames decoded without the filter pipeline. The decoder
// is bitshuffle's own bshuf_decompress_lz4, taken from the filter plugin
// the HDF5 library loads for these datasets (the plugin exports bitshuffle's
// C functions; no header of them is packaged).

#include "bitshuffle_frames.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "libimage/hdf5_handle.h"

namespace {

constexpr H5Z_filter_t bitshuffle_filter = 32008;
constexpr unsigned bitshuffle_lz4 = 2;  // the filter's fifth value: LZ4 inside
constexpr std::size_t chunk_header = 12;  // total bytes (64-bit), block bytes (32-bit), big-endian
// Zeroed room past the stored bytes.
constexpr std::size_t read_margin = 1 << 16;

using decompress_lz4 = std::int64_t (*)(const void* in, void* out, std::size_t size,
                                        std::size_t elem_size, std::size_t block_size);

// bshuf_decompress_lz4 from the plugin in the library's plugin folders;
// null when no folder holds it.
decompress_lz4 find_decoder() {
  static const decompress_lz4 decoder = [] {
    unsigned folders = 0;
    if (H5PLsize(&folders) < 0) return decompress_lz4{nullptr};
    for (unsigned k = 0; k < folders; ++k) {
      char folder[4096] = "";
      if (H5PLget(k, folder, sizeof folder) <= 0) continue;
      const std::string path = std::string(folder) + "/libh5bshuf.so";
      void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (plugin == nullptr) continue;
      if (void* symbol = dlsym(plugin, "bshuf_decompress_lz4")) {
        return reinterpret_cast<decompress_lz4>(symbol);
      }
      dlclose(plugin);
    }
    return decompress_lz4{nullptr};
  }();
  return decoder;
}

std::uint64_t big_endian(const unsigned char* bytes, int width) {
  std::uint64_t value = 0;
  for (int k = 0; k < width; ++k) value = (value << 8) | bytes[k];
  return value;
}

// One chunk per frame, bitshuffle with LZ4 as the only filter, for
// elements of `bytes`, stored in native order.
bool one_bitshuffle_chunk_per_frame(hid_t dataset, std::size_t count, std::size_t bytes) {
  hdf5::handle creation(H5Dget_create_plist(dataset));
  hdf5::handle type(H5Dget_type(dataset));
  if (!creation.valid() || !type.valid() || H5Pget_layout(creation.get()) != H5D_CHUNKED ||
      H5Pget_nfilters(creation.get()) != 1 || H5Tget_order(type.get()) != H5Tget_order(H5T_NATIVE_INT) ||
      H5Tget_size(type.get()) != bytes) {
    return false;
  }
  hsize_t chunk[3] = {};
  if (H5Pget_chunk(creation.get(), 3, chunk) != 3 || chunk[0] != 1 || chunk[1] * chunk[2] != count) {
    return false;
  }
  unsigned flags = 0;
  unsigned values[8] = {};
  size_t value_count = 8;
  unsigned config = 0;
  const H5Z_filter_t filter = H5Pget_filter2(creation.get(), 0, &flags, &value_count, values, 0,
                                             nullptr, &config);
  // The values: version, its library's version, element size, block size, compression.
  return filter == bitshuffle_filter && value_count >= 5 && values[2] == bytes &&
         values[4] == bitshuffle_lz4;
}

}  // namespace

bitshuffle_read read_bitshuffle_frame(hid_t dataset, hsize_t frame, std::size_t count,
                                      std::size_t bytes, void* pixels) {
  // Wider values arrive converted to int through the library's read.
  if (bytes > 4 || !one_bitshuffle_chunk_per_frame(dataset, count, bytes)) {
    return bitshuffle_read::other_layout;
  }
  const decompress_lz4 decode = find_decoder();
  if (decode == nullptr) return bitshuffle_read::other_layout;
  const std::size_t frame_bytes = count * bytes;
  const hsize_t offset[3] = {frame, 0, 0};
  hsize_t stored = 0;
  if (H5Dget_chunk_storage_size(dataset, offset, &stored) < 0) return bitshuffle_read::other_layout;
  if (stored <= chunk_header || stored > 2 * frame_bytes + (1 << 20)) {
    return bitshuffle_read::damaged;
  }
  // The decoder reads as far as the frame's LZ4 streams say, however short
  // the chunk: a stream takes at most about one byte per byte it makes,
  // each block four more for its size (blocks of eight values or more).
  const std::size_t readable =
      std::max<std::size_t>(static_cast<std::size_t>(stored), frame_bytes + count / 2) + read_margin;
  // Only the stored bytes and the margin after them are written: the rest
  // is there for a damaged stream to run into, and takes no fresh pages.
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[readable]);
  std::memset(chunk.get() + stored, 0, read_margin);
  std::uint32_t skipped = 0;
  if (H5Dread_chunk(dataset, H5P_DEFAULT, offset, &skipped, chunk.get()) < 0) {
    return bitshuffle_read::damaged;
  }
  if (skipped != 0) return bitshuffle_read::other_layout;  // stored without its filter
  const std::uint64_t total = big_endian(chunk.get(), 8);
  const std::uint64_t block_bytes = big_endian(chunk.get() + 8, 4);
  if (total != frame_bytes || block_bytes == 0 || block_bytes % (8 * bytes) != 0) {
    return bitshuffle_read::damaged;
  }
  const std::int64_t used =
      decode(chunk.get() + chunk_header, pixels, count, bytes, block_bytes / bytes);
  return used >= 0 && static_cast<hsize_t>(used) <= stored - chunk_header
             ? bitshuffle_read::decoded
             : bitshuffle_read::damaged;
}

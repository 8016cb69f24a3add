#ifndef LIBIMAGE_BITSHUFFLE_LIBRARY_H_
#define LIBIMAGE_BITSHUFFLE_LIBRARY_H_

// The bitshuffle library Debian ships (its HDF5 filter plugin, which exports
// the shuffle routines too), loaded at run time on first use. Only the bit
// shuffle itself is used on received data: its LZ4 decompression takes no
// input length and cannot be given hostile bytes.

#include <cstddef>
#include <cstdint>
#include <string>

struct bitshuffle_functions {
  // (in, out, elements, element bytes, block elements) -> bytes done, or < 0
  std::int64_t (*bitshuffle)(const void*, void*, std::size_t, std::size_t, std::size_t);
  std::int64_t (*bitunshuffle)(const void*, void*, std::size_t, std::size_t, std::size_t);
  // For senders, on their own data: bit shuffle and LZ4 of whole blocks.
  std::int64_t (*compress_lz4)(const void*, void*, std::size_t, std::size_t, std::size_t);
  std::size_t (*compress_lz4_bound)(std::size_t, std::size_t, std::size_t);
  std::size_t (*default_block_size)(std::size_t);
};

// The loaded functions, or null with the reason in *problem.
const bitshuffle_functions* bitshuffle_library(std::string* problem);

#endif  // LIBIMAGE_BITSHUFFLE_LIBRARY_H_

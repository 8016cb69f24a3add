#ifndef LIBIMAGE_STREAM_STREAM_ARRAYS_H_
#define LIBIMAGE_STREAM_STREAM_ARRAYS_H_

// Two-dimensional arrays of a Stream V2 message: tag 40 (row major) around
// [[rows, columns], typed array], the typed array a tag 64..79 around a byte
// string or a compressed one (tag 56500).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cbor_tree.h"

struct element_type {
  int bytes = 0;  // 1, 2, 4 or 8
  bool is_signed = false;
  bool little_endian = true;
};

// "uint16", "int32"...
std::string element_type_name(const element_type& type);

struct array_view {
  std::int64_t rows = 0, columns = 0;
  element_type type;
  const unsigned char* data = nullptr;  // rows * columns elements
};

// Reads the 2-D array at `index`, decompressing into `decompressed` (with
// `scratch`) when it is compressed; "" or the reason. `check`, when given,
// sees the dimensions and element type first and may refuse them, before
// anything is decompressed.
using array_check = std::function<std::string(const array_view&)>;
std::string read_2d_array(const stream_cbor::tree& t, std::uint32_t index, array_view* view,
                          std::vector<unsigned char>& decompressed,
                          std::vector<unsigned char>& scratch, const array_check& check = nullptr);

// The elements as int pixels (values beyond int clamped); where `marked` is
// given, flags pixels that hold an unsigned type's largest value. True when
// one was flagged.
bool widen_pixels(const array_view& view, int* pixels, unsigned char* marked);

// Flags elements with any of their lower 16 bits set (pixel_mask bits);
// true when one was flagged.
bool mask_flags(const array_view& view, unsigned char* flags);

#endif  // LIBIMAGE_STREAM_STREAM_ARRAYS_H_

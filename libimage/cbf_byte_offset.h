#ifndef LIBIMAGE_CBF_BYTE_OFFSET_H_
#define LIBIMAGE_CBF_BYTE_OFFSET_H_

// The byte-offset decoder of CBF binary sections: each element adds a delta
// to the previous value (the first to 0). A delta is a signed byte; the byte
// -128 announces a 16-bit delta instead, the 16-bit value -32768 a 32-bit
// one, and the 32-bit value -2^31 a 64-bit one. Multi-byte deltas lie in the
// section's byte order.

#include <cstddef>
#include <cstdint>

namespace libimage {

struct byte_offset_result {
  bool ok = true;
  bool any_negative = false;  // some decoded value is below 0
  char problem[160] = "";     // why decoding stopped, when !ok
};

// Decodes `count` values from [data, data + size) into `out`, each of which
// must lie in [lowest, highest] (the element type's range, within int).
// Bytes after the last element are ignored.
byte_offset_result decode_byte_offset(const unsigned char* data, std::size_t size,
                                      bool little_endian, std::int64_t lowest,
                                      std::int64_t highest, int* out, std::size_t count);

}  // namespace libimage

#endif  // LIBIMAGE_CBF_BYTE_OFFSET_H_

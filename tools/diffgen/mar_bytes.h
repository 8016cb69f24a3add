#ifndef TOOLS_DIFFGEN_MAR_BYTES_H_
#define TOOLS_DIFFGEN_MAR_BYTES_H_

// Byte-level helpers shared by the MAR345 and MAR300 writers: 32-bit words in
// the host's or the reversed byte order, rounding of header values, and
// writing a whole file at once.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace diffgen {
namespace mar_bytes {

// Appends `word` as its bytes lie in memory, or reversed when `swap` is set.
inline void put_word(std::vector<std::uint8_t>* out, std::uint32_t word, bool swap) {
  if (swap) {
    word = (word >> 24) | ((word >> 8) & 0x0000ff00u) | ((word << 8) & 0x00ff0000u) |
           (word << 24);
  }
  std::uint8_t bytes[4];
  std::memcpy(bytes, &word, sizeof bytes);
  out->insert(out->end(), bytes, bytes + 4);
}

inline void put_int(std::vector<std::uint8_t>* out, std::int32_t value, bool swap) {
  put_word(out, static_cast<std::uint32_t>(value), swap);
}

// `value` rounded to the nearest integer; false when that is no 32-bit int.
inline bool round_to_int32(double value, std::int32_t* rounded) {
  if (!(std::fabs(value) < 2147483647.0)) return false;
  *rounded = static_cast<std::int32_t>(std::lround(value));
  return true;
}

inline bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace mar_bytes
}  // namespace diffgen

#endif  // TOOLS_DIFFGEN_MAR_BYTES_H_

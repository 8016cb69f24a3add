// 32-bit words as the MAR readers meet them: read exactly as they lie in the
// file (host byte order) and, when the file came from a host of the other
// byte order, reversed byte by byte.

#include <cstring>

#include "libimage/img.h"

int img_read_i4(std::FILE* file, std::int32_t* word) {
  if (!file || !word) return 1;
  unsigned char bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return 1;
  std::memcpy(word, bytes, sizeof bytes);
  return 0;
}

std::int32_t img_swap_i4(std::int32_t word) {
  // Unsigned shifts keep the sign bit out of the arithmetic.
  const std::uint32_t u = static_cast<std::uint32_t>(word);
  const std::uint32_t reversed = (u >> 24) | ((u >> 8) & 0x0000ff00u) |
                                 ((u << 8) & 0x00ff0000u) | (u << 24);
  std::int32_t result;
  std::memcpy(&result, &reversed, sizeof result);
  return result;
}

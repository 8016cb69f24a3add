// Byte-offset decoding. Almost every delta of a detector frame is one byte:
// runs of eight such deltas are taken together, and single elements check
// the stream's end only once no escape of any width can reach it.

#include "cbf_byte_offset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace libimage {
namespace {

constexpr std::size_t longest_delta = 1 + 2 + 4 + 8;  // every escape taken

// A `bytes`-byte two's-complement integer in the given byte order.
template <int bytes>
std::int64_t load(const unsigned char* p, bool little_endian) {
  std::uint64_t word = 0;
  for (int b = 0; b < bytes; ++b) {
    const int from = little_endian ? bytes - 1 - b : b;
    word = word << 8 | p[from];
  }
  if constexpr (bytes == 8) {
    return static_cast<std::int64_t>(word);
  } else {
    const std::uint64_t sign = std::uint64_t{1} << (8 * bytes - 1);
    return static_cast<std::int64_t>(word ^ sign) - static_cast<std::int64_t>(sign);
  }
}

// The next delta when at least `longest_delta` bytes remain.
template <bool little_endian>
inline std::int64_t next_delta(const unsigned char*& p) {
  const std::int64_t d8 = static_cast<signed char>(p[0]);
  if (d8 != -128) {
    p += 1;
    return d8;
  }
  const std::int64_t d16 = load<2>(p + 1, little_endian);
  if (d16 != -32768) {
    p += 3;
    return d16;
  }
  const std::int64_t d32 = load<4>(p + 3, little_endian);
  if (d32 != INT32_MIN) {
    p += 7;
    return d32;
  }
  const std::int64_t d64 = load<8>(p + 7, little_endian);
  p += 15;
  return d64;
}

// The next delta near the end of the stream; 0 when it is there, else the
// width in bits of the delta the stream ends in.
int next_delta_checked(const unsigned char*& p, const unsigned char* end, bool little_endian,
                       std::int64_t* delta) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (left < 1) return 8;
  *delta = static_cast<signed char>(p[0]);
  if (*delta != -128) {
    p += 1;
    return 0;
  }
  if (left < 3) return 16;
  *delta = load<2>(p + 1, little_endian);
  if (*delta != -32768) {
    p += 3;
    return 0;
  }
  if (left < 7) return 32;
  *delta = load<4>(p + 3, little_endian);
  if (*delta != INT32_MIN) {
    p += 7;
    return 0;
  }
  if (left < 15) return 64;
  *delta = load<8>(p + 7, little_endian);
  p += 15;
  return 0;
}

constexpr std::size_t run_length = 8;

// True when none of the eight bytes at `p` is the escape byte 0x80.
inline bool no_escape_in_run(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t x = word ^ 0x8080808080808080ULL;  // an escape byte becomes 0
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) == 0;
}

template <bool little_endian>
byte_offset_result decode(const unsigned char* data, std::size_t size, std::int64_t lowest,
                          std::int64_t highest, int* out, std::size_t count) {
  byte_offset_result result;
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  const unsigned char* const fast_end = size >= longest_delta ? end - longest_delta : data;
  std::int64_t value = 0;
  std::int64_t sign_bits = 0;  // OR of the values: negative when one was
  for (std::size_t k = 0; k < count; ++k) {
    // A run of one-byte deltas from a value inside the range cannot
    // overflow; when it leaves the range, its elements go one by one below
    // and the first one outside is reported.
    while (count - k >= run_length && static_cast<std::size_t>(end - p) >= run_length &&
           no_escape_in_run(p)) {
      std::int64_t run_value = value;
      std::int64_t low = value;
      std::int64_t high = value;
      int run[run_length];
      for (std::size_t b = 0; b < run_length; ++b) {
        run_value += static_cast<signed char>(p[b]);
        low = std::min(low, run_value);
        high = std::max(high, run_value);
        run[b] = static_cast<int>(run_value);
      }
      if (low < lowest || high > highest) break;
      std::memcpy(out + k, run, sizeof run);
      sign_bits |= low;
      value = run_value;
      p += run_length;
      k += run_length;
    }
    if (k == count) break;
    std::int64_t delta;
    if (p <= fast_end && size >= longest_delta) {
      delta = next_delta<little_endian>(p);
    } else if (const int width = next_delta_checked(p, end, little_endian, &delta)) {
      result.ok = false;
      if (width == 8) {
        std::snprintf(result.problem, sizeof result.problem,
                      "byte-offset data end after %zu of %zu elements", k, count);
      } else {
        std::snprintf(result.problem, sizeof result.problem,
                      "byte-offset data end inside the %d-bit delta of element %zu", width, k);
      }
      return result;
    }
    if (__builtin_add_overflow(value, delta, &value)) {
      result.ok = false;
      std::snprintf(result.problem, sizeof result.problem,
                    "byte-offset delta of element %zu overflows 64 bits", k);
      return result;
    }
    if (value < lowest || value > highest) {
      result.ok = false;
      std::snprintf(result.problem, sizeof result.problem,
                    "element %zu has the value %lld, outside %lld .. %lld", k,
                    static_cast<long long>(value), static_cast<long long>(lowest),
                    static_cast<long long>(highest));
      return result;
    }
    sign_bits |= value;
    out[k] = static_cast<int>(value);
  }
  result.any_negative = sign_bits < 0;
  return result;
}

}  // namespace

byte_offset_result decode_byte_offset(const unsigned char* data, std::size_t size,
                                      bool little_endian, std::int64_t lowest,
                                      std::int64_t highest, int* out, std::size_t count) {
  return little_endian ? decode<true>(data, size, lowest, highest, out, count)
                       : decode<false>(data, size, lowest, highest, out, count);
}

}  // namespace libimage

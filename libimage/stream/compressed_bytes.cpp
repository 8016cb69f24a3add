/*
 * Unpacks LZ4 blocks, with or without a bit shuffle, into a buffer of a size the caller already
 * knows. Both decoders check the 12-byte header first, then walk the blocks with an input position
 * and an output position, each block preceded by its stored size. The bit-shuffled form goes
 * through a scratch buffer and may end in a few raw bytes, while the plain form writes straight to
 * the output. Failures come back as text, and the output may then be partly written, so it is
 * usable only after an empty reason.
 */
#include "compressed_bytes.h"

#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "libimage/bitshuffle_library.h"

namespace {

constexpr std::size_t frame_header_bytes = 12;  // 8-byte size, 4-byte block size
constexpr std::size_t block_header_bytes = 4;
constexpr std::size_t most_expansion = 256;

// Shifts in one byte at a time, so the host's byte order does not matter: 00 00 20 00 gives 8192.
std::uint64_t big_endian(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int k = 0; k < bytes; ++k) value = value << 8 | p[k];
  return value;
}

// Reads the frame header; "" or the reason.
std::string frame_header(const unsigned char* in, std::size_t size, std::size_t expected,
                         std::size_t* block_bytes) {
  // This must come before the reads below, which take 12 bytes without looking at the size.
  if (size < frame_header_bytes) {
    return "compressed bytes end inside their header (" + std::to_string(size) + " bytes)";
  }
  const std::uint64_t total = big_endian(in, 8);
  if (total != expected) {
    return "compressed bytes declare " + std::to_string(total) + " bytes, the array takes " +
           std::to_string(expected);
  }
  // LZ4 expands a byte at most about 255-fold: a claim past that is refused
  // before the output is allocated.
  if (expected / most_expansion > size) {
    return std::to_string(size) + " compressed bytes cannot hold " + std::to_string(expected);
  }
  *block_bytes = static_cast<std::size_t>(big_endian(in + 8, 4));
  // With a block size of 0 the decoding loops would advance by 0 bytes and not end.
  if (*block_bytes == 0) return "compressed bytes declare a block size of 0";
  return std::string();
}

// The next block's stored bytes: its 4-byte size and the bytes after it.
std::string next_block(const unsigned char* in, std::size_t size, std::size_t* at,
                       std::size_t* stored) {
  // The position must not exceed size, or the unsigned subtraction would wrap. That holds because
  // a block's bytes are checked against what is left before the caller steps over them.
  if (size - *at < block_header_bytes) return "compressed bytes end before a block's size";
  *stored = static_cast<std::size_t>(big_endian(in + *at, 4));
  *at += block_header_bytes;
  if (*stored > size - *at) {
    return "a compressed block of " + std::to_string(*stored) + " bytes runs past the " +
           std::to_string(size - *at) + " bytes left";
  }
  return std::string();
}

// Requires `bytes` to fit an int; both callers ensure it by bounding the block size first. LZ4
// returns a negative count for malformed input and a smaller one for a short block, and the single
// comparison rejects both.
std::string lz4_block(const unsigned char* in, std::size_t stored, unsigned char* out,
                      std::size_t bytes) {
  if (stored > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return "an LZ4 block is past LZ4's limit";
  const int made = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                       static_cast<int>(stored), static_cast<int>(bytes));
  if (made != static_cast<int>(bytes)) {
    return "an LZ4 block is corrupt or does not hold its " + std::to_string(bytes) + " bytes";
  }
  return std::string();
}

}  // namespace

std::string decompress_bslz4(const unsigned char* in, std::size_t size, std::size_t element_bytes,
                             std::size_t expected, std::vector<unsigned char>& out,
                             std::vector<unsigned char>& scratch) {
  std::size_t block_bytes = 0;
  std::string reason = frame_header(in, size, expected, &block_bytes);
  if (!reason.empty()) return reason;
  // The shuffle works on groups of 8 elements, so with 2-byte elements a block must be a multiple
  // of 16 bytes.
  if (block_bytes % (8 * element_bytes) != 0) {
    return "bslz4 block size " + std::to_string(block_bytes) + " is not a multiple of 8 elements";
  }
  if (block_bytes > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return "bslz4 block size " + std::to_string(block_bytes) + " is past LZ4's limit";
  }
  std::string problem;
  const bitshuffle_functions* bitshuffle = bitshuffle_library(&problem);
  if (!bitshuffle) return problem;
  // The buffers are sized after the header and library checks, so a refused message allocates
  // nothing here. Scratch needs no more than the smaller of one block and the whole output.
  out.resize(expected);
  scratch.resize(std::min(block_bytes, expected));
  // Full blocks, then the rest rounded down to 8 elements as one more block;
  // the elements past that are stored as they are.
  const std::size_t shuffled = expected - expected % (8 * element_bytes);
  std::size_t at = frame_header_bytes;
  // For example, 20010 expected bytes of 2-byte elements with 8192-byte blocks: shuffled is 20000,
  // the blocks are 8192, 8192 and 3616 bytes, and 10 raw bytes remain.
  for (std::size_t done = 0; done < shuffled;) {
    const std::size_t bytes = std::min(block_bytes, shuffled - done);
    std::size_t stored = 0;
    reason = next_block(in, size, &at, &stored);
    if (reason.empty()) reason = lz4_block(in + at, stored, scratch.data(), bytes);
    if (!reason.empty()) return reason;
    const std::size_t elements = bytes / element_bytes;
    // The element count is passed as the block size too, so each LZ4 block is unshuffled as one
    // unit, including the shorter last one.
    if (bitshuffle->bitunshuffle(scratch.data(), out.data() + done, elements, element_bytes,
                                 elements) < 0) {
      return "the bit shuffle of a block cannot be undone";
    }
    at += stored;
    done += bytes;
  }
  const std::size_t rest = expected - shuffled;
  // The remaining input must match exactly, which catches both missing and surplus bytes before
  // the copy.
  if (size - at != rest) {
    return "bslz4 bytes hold " + std::to_string(size - at) + " bytes after their blocks, " +
           std::to_string(rest) + " expected";
  }
  if (rest > 0) std::memcpy(out.data() + shuffled, in + at, rest);
  return std::string();
}

std::string decompress_lz4(const unsigned char* in, std::size_t size, std::size_t expected,
                           std::vector<unsigned char>& out) {
  std::size_t block_bytes = 0;
  std::string reason = frame_header(in, size, expected, &block_bytes);
  if (!reason.empty()) return reason;
  // Keeps the block length within an int for lz4_block. No multiple of 8 elements is needed, as
  // nothing is shuffled.
  if (block_bytes > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return "lz4 block size " + std::to_string(block_bytes) + " is past LZ4's limit";
  }
  out.resize(expected);
  std::size_t at = frame_header_bytes;
  for (std::size_t done = 0; done < expected;) {
    const std::size_t bytes = std::min(block_bytes, expected - done);
    std::size_t stored = 0;
    reason = next_block(in, size, &at, &stored);
    if (!reason.empty()) return reason;
    // Equal sizes are the sign of a block kept raw, so it must not go to the LZ4 decoder.
    if (stored == bytes) {
      std::memcpy(out.data() + done, in + at, bytes);  // stored uncompressed
    } else {
      reason = lz4_block(in + at, stored, out.data() + done, bytes);
      if (!reason.empty()) return reason;
    }
    at += stored;
    done += bytes;
  }
  if (at != size) return "lz4 bytes hold " + std::to_string(size - at) + " bytes after their blocks";
  return std::string();
}

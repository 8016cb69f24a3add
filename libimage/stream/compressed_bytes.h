#ifndef LIBIMAGE_STREAM_COMPRESSED_BYTES_H_
#define LIBIMAGE_STREAM_COMPRESSED_BYTES_H_

// The two compressions a Stream V2 byte string may carry (tag 56500), in the
// framing of the HDF5 filters: "bslz4" (bit shuffle, then LZ4 per block) and
// "lz4" (LZ4 per block). Every size the framing claims is checked against
// the bytes present and the size expected before anything is written.

#include <cstddef>
#include <string>
#include <vector>

// Each decodes `size` bytes at `in` into `out`, which must come out exactly
// `expected` bytes long; "" or the reason. `scratch` is reused across calls.
std::string decompress_bslz4(const unsigned char* in, std::size_t size, std::size_t element_bytes,
                             std::size_t expected, std::vector<unsigned char>& out,
                             std::vector<unsigned char>& scratch);
std::string decompress_lz4(const unsigned char* in, std::size_t size, std::size_t expected,
                           std::vector<unsigned char>& out);

#endif  // LIBIMAGE_STREAM_COMPRESSED_BYTES_H_

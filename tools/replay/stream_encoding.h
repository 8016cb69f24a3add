#ifndef TOOLS_REPLAY_STREAM_ENCODING_H_
#define TOOLS_REPLAY_STREAM_ENCODING_H_

// Building Stream V2 messages with libcbor's encoder: items, maps of named
// fields, 2-D arrays of pixels (plain or compressed) and the whole message's
// bytes. Used by tavrik-replay and by the tests that make messages.

#include <cbor.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace stream_encoding {

struct cbor_release {
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using cbor_ptr = std::unique_ptr<cbor_item_t, cbor_release>;
using fields = std::vector<std::pair<std::string, cbor_ptr>>;

cbor_ptr text(const std::string& value);
cbor_ptr integer(std::int64_t value);
cbor_ptr real(double value);
cbor_ptr bytes(const unsigned char* data, std::size_t size);
cbor_ptr tagged(std::uint64_t tag, cbor_ptr item);
cbor_ptr array_of(std::vector<cbor_ptr> items);
cbor_ptr map_of(fields items);
std::vector<unsigned char> serialize(const cbor_ptr& item);

enum class compression { none, bslz4, lz4 };
bool compression_named(const std::string& name, compression* which);

// The framings of the HDF5 filters, for our own data.
std::vector<unsigned char> bslz4_bytes(const unsigned char* data, std::size_t size,
                                       std::size_t element_bytes, std::string* problem);
std::vector<unsigned char> lz4_bytes(const unsigned char* data, std::size_t size,
                                     std::size_t block_bytes);

// Typed-array tag of little-endian integers of `element_bytes` (1, 2, 4, 8).
std::uint64_t typed_array_tag(int element_bytes, bool is_signed);

// A row-major 2-D array (tag 40) of little-endian elements; null with the
// reason in *problem when compression failed.
cbor_ptr two_d_array(const std::vector<unsigned char>& elements, int rows, int columns,
                     int element_bytes, bool is_signed, compression how, std::string* problem);

}  // namespace stream_encoding

#endif  // TOOLS_REPLAY_STREAM_ENCODING_H_

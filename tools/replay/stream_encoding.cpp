/*
 * Builds CBOR items with libcbor, nests them into arrays, maps and tags, and flattens the result
 * to bytes. Pixels pass through two_d_array, which packs them if asked, labels them with their
 * element type and adds the dimensions. A libcbor container takes its own reference to what is put
 * in it, so each cbor_ptr can drop its reference afterwards and the outermost item keeps the tree
 * alive.
 */
#include "stream_encoding.h"

#include <lz4.h>

#include <algorithm>
#include <cstdlib>

#include "libimage/bitshuffle_library.h"

namespace stream_encoding {
namespace {

constexpr std::uint64_t row_major_tag = 40;
constexpr std::uint64_t compressed_tag = 56500;
constexpr std::size_t lz4_filter_block = std::size_t{1} << 30;  // the HDF5 LZ4 filter's default

// Writes the low bytes of value, highest first: 258 in 4 bytes is 00 00 01 02.
void put_big_endian(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(value >> (8 * k)));
}

}  // namespace

cbor_ptr text(const std::string& value) { return cbor_ptr(cbor_build_stringn(value.data(), value.size())); }

cbor_ptr integer(std::int64_t value) {
  if (value >= 0) return cbor_ptr(cbor_build_uint64(static_cast<std::uint64_t>(value)));
  // CBOR stores a negative n as -1 - n, so -5 is kept as 4; the lowest 64-bit value fits without
  // overflow.
  return cbor_ptr(cbor_build_negint64(static_cast<std::uint64_t>(-1 - value)));
}

cbor_ptr real(double value) { return cbor_ptr(cbor_build_float8(value)); }

// libcbor copies the data, so the caller's buffer may go once this returns.
cbor_ptr bytes(const unsigned char* data, std::size_t size) {
  return cbor_ptr(cbor_build_bytestring(data, size));
}

cbor_ptr tagged(std::uint64_t tag, cbor_ptr item) { return cbor_ptr(cbor_build_tag(tag, item.get())); }

cbor_ptr array_of(std::vector<cbor_ptr> items) {
  cbor_ptr array(cbor_new_definite_array(items.size()));
  for (const cbor_ptr& item : items) cbor_array_push(array.get(), item.get());
  return array;
}

// Entries keep the order of the list, and set_series_number depends on that to find its keys ahead
// of the pixels.
cbor_ptr map_of(fields items) {
  cbor_ptr map(cbor_new_definite_map(items.size()));
  for (auto& [key, value] : items) {
    cbor_ptr name = text(key);
    cbor_map_add(map.get(), cbor_pair{name.get(), value.get()});
  }
  return map;
}

std::vector<unsigned char> serialize(const cbor_ptr& item) {
  unsigned char* buffer = nullptr;
  std::size_t capacity = 0;
  const std::size_t length = cbor_serialize_alloc(item.get(), &buffer, &capacity);
  std::vector<unsigned char> out(buffer, buffer + length);
  // libcbor allocated this buffer and leaves it to the caller to free.
  std::free(buffer);
  return out;
}

// An unknown name leaves *which as it was.
bool compression_named(const std::string& name, compression* which) {
  if (name == "none") *which = compression::none;
  else if (name == "bslz4") *which = compression::bslz4;
  else if (name == "lz4") *which = compression::lz4;
  else return false;
  return true;
}

// The result is the unpacked size in 8 bytes, the block size in bytes in 4, then the packed
// blocks. With that 12-byte header a success is never empty, so an empty result can mean failure.
std::vector<unsigned char> bslz4_bytes(const unsigned char* data, std::size_t size,
                                       std::size_t element_bytes, std::string* problem) {
  const bitshuffle_functions* bitshuffle = bitshuffle_library(problem);
  if (!bitshuffle) return {};
  const std::size_t elements = size / element_bytes;
  const std::size_t block = bitshuffle->default_block_size(element_bytes);
  std::vector<unsigned char> out;
  put_big_endian(out, size, 8);
  // The library counts a block in elements but the header wants bytes: 4096 elements of 2 bytes
  // would be written as 8192.
  put_big_endian(out, block * element_bytes, 4);
  const std::size_t header = out.size();
  // Room for the worst case, cut to the real length after packing.
  out.resize(header + bitshuffle->compress_lz4_bound(elements, element_bytes, block));
  const std::int64_t made = bitshuffle->compress_lz4(data, out.data() + header, elements, element_bytes, block);
  if (made < 0) {
    *problem = "bitshuffle compression failed";
    return {};
  }
  out.resize(header + static_cast<std::size_t>(made));
  return out;
}

std::vector<unsigned char> lz4_bytes(const unsigned char* data, std::size_t size, std::size_t block_bytes) {
  // A block_bytes of 0 means the default. The block is no larger than the data, which keeps the
  // scratch buffer small, and at least 1, so empty input yields just a header. 100 bytes in blocks
  // of 40 go out as 40, 40 and 20.
  const std::size_t block = std::min(block_bytes ? block_bytes : lz4_filter_block, std::max<std::size_t>(size, 1));
  std::vector<unsigned char> out;
  put_big_endian(out, size, 8);
  put_big_endian(out, block, 4);
  std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(block))));
  for (std::size_t done = 0; done < size; done += block) {
    const std::size_t n = std::min(block, size - done);
    const int made = LZ4_compress_default(reinterpret_cast<const char*>(data + done), packed.data(),
                                          static_cast<int>(n), static_cast<int>(packed.size()));
    // A reader knows a raw block by its stored length equalling its unpacked length. Hence >= and
    // not >: a packed block of exactly n bytes would be mistaken for a raw one.
    const bool raw = made <= 0 || static_cast<std::size_t>(made) >= n;  // stored as it is
    put_big_endian(out, raw ? n : static_cast<std::size_t>(made), 4);
    if (raw) {
      out.insert(out.end(), data + done, data + done + n);
    } else {
      out.insert(out.end(), packed.begin(), packed.begin() + made);
    }
  }
  return out;
}

std::uint64_t typed_array_tag(int element_bytes, bool is_signed) {
  // The tag is a sum of bits: 2-byte unsigned is 64 + 4 + 1 = 69, 4-byte signed 64 + 8 + 4 + 2 =
  // 78. Single bytes have no byte order, so they go without the 4.
  const int size_bits = element_bytes == 1 ? 0 : element_bytes == 2 ? 1 : element_bytes == 4 ? 2 : 3;
  return 64 + (is_signed ? 8 : 0) + (element_bytes > 1 ? 4 : 0) + size_bits;
}

cbor_ptr two_d_array(const std::vector<unsigned char>& elements, int rows, int columns,
                     int element_bytes, bool is_signed, compression how, std::string* problem) {
  cbor_ptr payload;
  if (how == compression::none) {
    payload = bytes(elements.data(), elements.size());
  } else {
    const bool bitshuffled = how == compression::bslz4;
    const std::vector<unsigned char> packed =
        bitshuffled ? bslz4_bytes(elements.data(), elements.size(), element_bytes, problem)
                    : lz4_bytes(elements.data(), elements.size(), 0);
    // Both framings start with a 12-byte header, so empty means that packing failed.
    if (packed.empty()) return nullptr;
    std::vector<cbor_ptr> triple;
    triple.push_back(text(bitshuffled ? "bslz4" : "lz4"));
    // Undoing the bit shuffle takes the element size; plain lz4 has no use for it and gets 0.
    triple.push_back(integer(bitshuffled ? element_bytes : 0));
    triple.push_back(bytes(packed.data(), packed.size()));
    payload = tagged(compressed_tag, array_of(std::move(triple)));
  }
  // Slow dimension first, as row-major order needs. The product with element_bytes has to match
  // elements.size(); it is not checked here.
  std::vector<cbor_ptr> dimensions;
  dimensions.push_back(integer(rows));
  dimensions.push_back(integer(columns));
  std::vector<cbor_ptr> pair;
  pair.push_back(array_of(std::move(dimensions)));
  // The type tag goes outside the compression tag, so it describes the elements after unpacking.
  pair.push_back(tagged(typed_array_tag(element_bytes, is_signed), std::move(payload)));
  return tagged(row_major_tag, array_of(std::move(pair)));
}

}  // namespace stream_encoding

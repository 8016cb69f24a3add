/*
 * Turns a tagged two-dimensional array in a parsed CBOR tree into a view of raw elements, and then
 * the view into int pixels or mask flags. Reading goes from the outside in: array tag, dimensions,
 * element type, the caller's check, and last the bytes, which are decompressed if needed. The view
 * owns nothing: its data points either into the message or into the caller's decompression buffer,
 * so it lasts only until that memory is reused. The converters afterwards pick a template by
 * element size and trust the view's dimensions and type, so they must follow a successful read.
 */
#include "stream_arrays.h"

#include <climits>
#include <cstring>
#include <limits>
#include <type_traits>

#include "compressed_bytes.h"
#include "libimage/stream.h"

namespace {

using stream_cbor::item_kind;
using stream_cbor::no_item;
using stream_cbor::tree;

constexpr std::uint64_t row_major_tag = 40;
constexpr std::uint64_t column_major_tag = 1040;
constexpr std::uint64_t compressed_tag = 56500;

bool is_tag(const tree& t, std::uint32_t index, std::uint64_t* tag) {
  if (index == no_item || t.at(index).kind != item_kind::tag) return false;
  *tag = t.at(index).number;
  return true;
}

// Integer typed arrays (tags 64..79): bits ll give the size, bit 2 the byte
// order, bit 3 the sign; 76 is reserved and 80..87 hold floats.
std::string element_type_of(std::uint64_t tag, element_type* type) {
  // Tag 69 is binary 1000101: the low bits 01 give 2 bytes, bit 2 means little-endian and bit 3 is
  // clear, so it is a little-endian uint16. Tag 78 gives a little-endian int32 the same way.
  if (tag >= 80 && tag <= 87) return "floating-point pixels (typed-array tag " + std::to_string(tag) + ") are not supported";
  if (tag < 64 || tag > 79 || tag == 76) return "tag " + std::to_string(tag) + " is not an integer typed array";
  type->bytes = 1 << (tag & 3);
  // Byte order means nothing for single bytes, so they are all marked little-endian.
  type->little_endian = (tag & 4) != 0 || type->bytes == 1;
  type->is_signed = (tag & 8) != 0;
  return std::string();
}

// The byte string of a typed array: plain, or decompressed into `out`.
std::string typed_bytes(const tree& t, std::uint32_t index, const element_type& type,
                        std::size_t expected, const unsigned char** data,
                        std::vector<unsigned char>& out, std::vector<unsigned char>& scratch) {
  std::uint64_t tag = 0;
  // An uncompressed string is used where it lies, without a copy. Its length must match exactly,
  // because the converters read rows * columns elements without a further bound.
  if (index != no_item && t.at(index).kind == item_kind::bytes) {
    if (t.at(index).length != expected) {
      return "the array needs " + std::to_string(expected) + " bytes, its byte string holds " +
             std::to_string(t.at(index).length);
    }
    *data = t.at(index).data;
    return std::string();
  }
  if (!is_tag(t, index, &tag) || tag != compressed_tag) return "a typed array holds no byte string";
  const std::uint32_t triple = t.child(index, 0);
  std::string algorithm;
  std::int64_t modifier = 0;
  // child accepts no_item, so this lookup may precede the check. at does not, so the test below
  // first establishes an array of 3 children and reads the kind of packed last.
  const std::uint32_t packed = t.child(triple, 2);
  if (t.at(triple).kind != item_kind::array || t.at(triple).number != 3 ||
      !stream_cbor::text_of(t, t.child(triple, 0), &algorithm) ||
      !stream_cbor::integer_of(t, t.child(triple, 1), &modifier) || t.at(packed).kind != item_kind::bytes) {
    return "compressed bytes (tag 56500) are not [algorithm, modifier, bytes]";
  }
  std::string reason;
  if (algorithm == "bslz4") {
    // For bslz4 the modifier is the element size the shuffle was made with; undoing it with
    // another size would scramble the values. For lz4 its value is not used.
    if (modifier != type.bytes) {
      return "bslz4 element size " + std::to_string(modifier) + " disagrees with the typed array's " +
             std::to_string(type.bytes);
    }
    reason = decompress_bslz4(t.at(packed).data, t.at(packed).length, type.bytes, expected, out, scratch);
  } else if (algorithm == "lz4") {
    reason = decompress_lz4(t.at(packed).data, t.at(packed).length, expected, out);
  } else {
    return "unknown compression \"" + algorithm + "\"";
  }
  if (!reason.empty()) return algorithm + ": " + reason;
  *data = out.data();
  return std::string();
}

std::string dimensions_of(const tree& t, std::uint32_t index, array_view* view) {
  std::int64_t rows = 0, columns = 0;
  if (index == no_item || t.at(index).kind != item_kind::array || t.at(index).number != 2 ||
      !stream_cbor::integer_of(t, t.child(index, 0), &rows) ||
      !stream_cbor::integer_of(t, t.child(index, 1), &columns)) {
    return "array dimensions are not [rows, columns]";
  }
  // Each side is bounded before the product is formed: at most 2^26 * 2^26 = 2^52, which cannot
  // overflow 64 bits.
  if (rows <= 0 || columns <= 0 || rows > stream_most_pixels || columns > stream_most_pixels ||
      rows * columns > stream_most_pixels) {
    return "an array of " + std::to_string(rows) + " x " + std::to_string(columns) +
           " is empty or past the limit of " + std::to_string(stream_most_pixels) + " pixels";
  }
  view->rows = rows;
  view->columns = columns;
  return std::string();
}

// Copies with memcpy because the elements may start at any address in the message. The swap is
// done on the unsigned type and the sign is restored last: bytes 01 02 read as 513 little-endian
// and 258 big-endian.
template <typename T>
T load(const unsigned char* p, bool little_endian) {
  using U = std::make_unsigned_t<T>;
  U value;
  std::memcpy(&value, p, sizeof value);
  constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  if constexpr (sizeof(U) > 1) {
    if (little_endian != host_little) {
      if constexpr (sizeof(U) == 2) value = __builtin_bswap16(value);
      if constexpr (sizeof(U) == 4) value = __builtin_bswap32(value);
      if constexpr (sizeof(U) == 8) value = __builtin_bswap64(value);
    }
  }
  return static_cast<T>(value);
}

// The comparisons are compiled in just for types that can exceed int, so narrower types convert
// directly. A uint32 of 3000000000 becomes INT_MAX, and an int64 below INT_MIN becomes INT_MIN.
template <typename T>
int clamped(T value) {
  if constexpr (sizeof(T) > sizeof(int) || (sizeof(T) == sizeof(int) && !std::is_signed_v<T>)) {
    if (value > static_cast<T>(INT_MAX)) return INT_MAX;
  }
  if constexpr (std::is_signed_v<T> && sizeof(T) > sizeof(int)) {
    if (value < static_cast<T>(INT_MIN)) return INT_MIN;
  }
  return static_cast<int>(value);
}

template <typename T>
bool widen(const array_view& v, int* pixels, unsigned char* marked) {
  const std::size_t count = static_cast<std::size_t>(v.rows * v.columns);
  constexpr T largest = std::numeric_limits<T>::max();
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    const T value = load<T>(v.data + k * sizeof(T), v.type.little_endian);
    pixels[k] = clamped(value);
    // The test uses the value before clamping. Afterwards a uint32 of 4294967295 and one of
    // 3000000000 would both be INT_MAX and could not be told apart.
    if (marked) {
      marked[k] = value == largest;
      any |= value == largest;
    }
  }
  return any;
}

template <typename T>
bool flags_of(const array_view& v, unsigned char* flags) {
  const std::size_t count = static_cast<std::size_t>(v.rows * v.columns);
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    const T value = load<T>(v.data + k * sizeof(T), v.type.little_endian);
    // Bits above the lower 16 do not count: 0x10000 gives 0, while 0x10001 gives 1.
    flags[k] = (static_cast<std::uint64_t>(value) & 0xffff) != 0;
    any |= flags[k] != 0;
  }
  return any;
}

}  // namespace

std::string element_type_name(const element_type& type) {
  return (type.is_signed ? "int" : "uint") + std::to_string(type.bytes * 8);
}

// Fills the view step by step and returns an empty string on success, otherwise the reason. On
// failure the view may be half filled and must not be used.
std::string read_2d_array(const tree& t, std::uint32_t index, array_view* view,
                          std::vector<unsigned char>& decompressed,
                          std::vector<unsigned char>& scratch, const array_check& check) {
  std::uint64_t tag = 0;
  if (!is_tag(t, index, &tag)) return "not a multi-dimensional array (tag 40)";
  if (tag == column_major_tag) return "column-major arrays (tag 1040) are not supported";
  if (tag != row_major_tag) return "tag " + std::to_string(tag) + " where a 2-D array (tag 40) belongs";
  // A tag in a completely parsed tree has one child, so pair is a valid index here.
  const std::uint32_t pair = t.child(index, 0);
  if (t.at(pair).kind != item_kind::array || t.at(pair).number != 2) {
    return "a 2-D array is not [dimensions, typed array]";
  }
  std::string reason = dimensions_of(t, t.child(pair, 0), view);
  if (!reason.empty()) return reason;
  const std::uint32_t typed = t.child(pair, 1);
  if (!is_tag(t, typed, &tag)) return "a 2-D array holds no typed array";
  reason = element_type_of(tag, &view->type);
  // The check sees the dimensions and element type but no data yet. Running it here lets the
  // caller refuse an array before anything is decompressed.
  if (reason.empty() && check) reason = check(*view);
  if (!reason.empty()) return reason;
  // Cannot overflow: at most 2^26 pixels of 8 bytes, or 2^29 bytes.
  const std::size_t expected = static_cast<std::size_t>(view->rows * view->columns) * view->type.bytes;
  return typed_bytes(t, t.child(typed, 0), view->type, expected, &view->data, decompressed, scratch);
}

// Both buffers need room for rows * columns entries. Signed types pass null for the marks, so
// `marked` is then left unwritten and the result is false; read the marks only after a true
// result.
bool widen_pixels(const array_view& v, int* pixels, unsigned char* marked) {
  const bool u = !v.type.is_signed;
  switch (v.type.bytes) {
    case 1:
      return u ? widen<std::uint8_t>(v, pixels, marked) : widen<std::int8_t>(v, pixels, nullptr);
    case 2:
      return u ? widen<std::uint16_t>(v, pixels, marked) : widen<std::int16_t>(v, pixels, nullptr);
    case 4:
      return u ? widen<std::uint32_t>(v, pixels, marked) : widen<std::int32_t>(v, pixels, nullptr);
    default:
      return u ? widen<std::uint64_t>(v, pixels, nullptr) : widen<std::int64_t>(v, pixels, nullptr);
  }
}

// Signed masks go through the unsigned type of the same size, as only the bit pattern matters. The
// result tells whether any pixel is flagged.
bool mask_flags(const array_view& v, unsigned char* flags) {
  switch (v.type.bytes) {
    case 1:
      return flags_of<std::uint8_t>(v, flags);
    case 2:
      return flags_of<std::uint16_t>(v, flags);
    case 4:
      return flags_of<std::uint32_t>(v, flags);
    default:
      return flags_of<std::uint64_t>(v, flags);
  }
}

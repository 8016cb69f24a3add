/*
 * Builds messages from the inside out: values become little-endian bytes, these a typed array with
 * its dimensions, plain or compressed, and that goes into a map which is serialized last. CBOR
 * items are moved into their parent, so each can be used once. The defaults fit together (series
 * 1, 5 x 7, uint16, channel threshold_1), so a decoder that took start_message() accepts
 * good_image(). Nothing here checks that dimensions, tags and bytes agree, which lets tests build
 * contradictory messages from the same helpers.
 */
#ifndef TESTS_STREAM_STREAM_MESSAGES_H_
#define TESTS_STREAM_STREAM_MESSAGES_H_

// Small Stream V2 messages for the decoder tests, built with libcbor's
// encoder through the replayer's encoding helpers.

#include <cstdint>
#include <string>
#include <vector>

#include "stream_encoding.h"

namespace test_messages {

using namespace stream_encoding;
using bytes_t = std::vector<unsigned char>;

// Tests have numbers in their expected texts that follow from these, such as 70 bytes for 35
// pixels of 2 bytes.
constexpr int rows = 5, columns = 7;  // 35 pixels: not a multiple of 8

inline bytes_t little_endian(const std::vector<std::int64_t>& values, int element_bytes) {
  bytes_t out;
  for (std::int64_t v : values) {
    // Keeps the low element_bytes bytes and drops the rest: 37 in two bytes is 25 00 (hex). The
    // shift is done on the unsigned value, so negative numbers give their two's complement bytes.
    for (int b = 0; b < element_bytes; ++b) out.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * b)));
  }
  return out;
}

// 0, 1, 2 ... with a few larger counts.
inline std::vector<std::int64_t> ramp(std::size_t count, std::int64_t scale = 37) {
  std::vector<std::int64_t> values(count);
  // The remainder keeps values below 65535, so a ramp never masks a uint16 pixel by accident. At
  // scale 37 it wraps first at k = 1622: 60014 becomes 14.
  for (std::size_t k = 0; k < count; ++k) values[k] = static_cast<std::int64_t>(k) * scale % 60000;
  return values;
}

// Slow dimension first. The values are signed and unchecked, so a test can send -5 rows.
inline cbor_ptr dimensions(std::int64_t r, std::int64_t c) {
  std::vector<cbor_ptr> d;
  d.push_back(integer(r));
  d.push_back(integer(c));
  return array_of(std::move(d));
}

// tag 40 [[r, c], tag typed (payload)]
inline cbor_ptr array_2d(std::int64_t r, std::int64_t c, std::uint64_t typed_tag, cbor_ptr payload,
                         std::uint64_t array_tag = 40) {
  std::vector<cbor_ptr> pair;
  pair.push_back(dimensions(r, c));
  pair.push_back(tagged(typed_tag, std::move(payload)));
  return tagged(array_tag, array_of(std::move(pair)));
}

inline cbor_ptr compressed(const char* algorithm, std::int64_t modifier, const bytes_t& packed) {
  // The order is fixed: algorithm, element size, packed bytes. Callers pass the element size for
  // bslz4 and 0 for lz4.
  std::vector<cbor_ptr> triple;
  triple.push_back(text(algorithm));
  triple.push_back(integer(modifier));
  triple.push_back(bytes(packed.data(), packed.size()));
  return tagged(56500, array_of(std::move(triple)));
}

inline fields header(const char* type, std::int64_t series_id = 1) {
  fields f;
  f.emplace_back("type", text(type));
  f.emplace_back("series_id", integer(series_id));
  f.emplace_back("series_unique_id", text("series-one"));
  return f;
}

// A start of 5 x 7 uint16 frames with full geometry; `more` adds fields.
inline bytes_t start_message(fields more = {}, int size_x = columns, int size_y = rows) {
  fields f = header("start");
  // x is the fast direction, so it takes the columns and y the rows, the other way round from
  // array_2d.
  f.emplace_back("image_size_x", integer(size_x));
  f.emplace_back("image_size_y", integer(size_y));
  f.emplace_back("image_dtype", text("uint16"));
  std::vector<cbor_ptr> channels;
  channels.push_back(text("threshold_1"));
  channels.push_back(text("threshold_2"));
  f.emplace_back("channels", array_of(std::move(channels)));
  f.emplace_back("pixel_size_x", real(172e-6));
  f.emplace_back("pixel_size_y", real(172e-6));
  f.emplace_back("beam_center_x", real(3.5));
  f.emplace_back("beam_center_y", real(2.25));
  std::vector<cbor_ptr> xyz;
  xyz.push_back(real(0.0));
  xyz.push_back(real(0.0));
  xyz.push_back(real(0.25));
  f.emplace_back("detector_translation", array_of(std::move(xyz)));
  f.emplace_back("incident_wavelength", real(0.9793));
  f.emplace_back("saturation_value", integer(50000));
  fields omega;
  omega.emplace_back("start", real(10.0));
  omega.emplace_back("increment", real(0.1));
  fields goniometer;
  goniometer.emplace_back("omega", map_of(std::move(omega)));
  f.emplace_back("goniometer", map_of(std::move(goniometer)));
  f.emplace_back("user_data", text("ignored"));
  for (auto& extra : more) f.push_back(std::move(extra));
  return serialize(map_of(std::move(f)));
}

// An image whose channel "threshold_1" is `array`.
inline bytes_t image_message(cbor_ptr array, std::int64_t image_id = 0, std::int64_t series_id = 1) {
  fields f = header("image", series_id);
  f.emplace_back("image_id", integer(image_id));
  fields data;
  data.emplace_back("threshold_1", std::move(array));
  f.emplace_back("data", map_of(std::move(data)));
  return serialize(map_of(std::move(f)));
}

inline cbor_ptr plain_uint16(const std::vector<std::int64_t>& values, int r = rows, int c = columns) {
  // The list must hold r * c values for the message to be consistent.
  const bytes_t raw = little_endian(values, 2);
  return array_2d(r, c, 69, bytes(raw.data(), raw.size()));
}

inline bytes_t good_image(std::int64_t image_id = 0) {
  return image_message(plain_uint16(ramp(rows * columns)), image_id);
}

inline bytes_t end_message(std::int64_t series_id = 1) { return serialize(map_of(header("end", series_id))); }

}  // namespace test_messages

#endif  // TESTS_STREAM_STREAM_MESSAGES_H_

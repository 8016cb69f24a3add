// The Stream V2 decoder: frames of every element type and compression come
// out as sent, with their mask and the file readers' geometry tags, and
// every hostile message gives its reason without disturbing the next one.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>

#include "libimage/img_ptr.h"
#include "libimage/stream.h"
#include "stream_messages.h"

namespace {

using namespace test_messages;

// Copies the slow * fast pixels out, so the check has its own vector whatever the decoder does
// next. The pixels must still be there: after fill_image has taken them the pointer is null. The
// cast widens the product before the multiplication.
std::vector<int> pixels_of(const stream_image& image) {
  return std::vector<int>(image.pixels, image.pixels + static_cast<std::size_t>(image.slow) * image.fast);
}

// Narrows each value to int, so it serves only for lists that fit; the int64 and uint32 cases
// below spell out their clamped values instead.
std::vector<int> as_ints(const std::vector<std::int64_t>& values) { return std::vector<int>(values.begin(), values.end()); }

// Each test gets a fresh decoder that has already taken the start of series 1, with frames of 5 x
// 7. Messages built with the default arguments belong to that series and decode at once.
class StreamDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    const bytes_t start = start_message();
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without a
    // series.
    ASSERT_EQ(decoder.decode(start.data(), start.size()), stream_kind::start) << decoder.error();
  }
  stream_kind decode(const bytes_t& message) { return decoder.decode(message.data(), message.size()); }
  stream_decoder decoder;
};

// Element types in both byte orders, and each compression.
TEST_F(StreamDecoder, FramesComeOutAsSent) {
  const std::size_t count = rows * columns;
  std::vector<std::int64_t> values = ramp(count);
  values[4] = 65535;  // the largest uint16: masked, as the series sends no pixel_mask
  const bytes_t little = little_endian(values, 2);
  // The same values with the two bytes of each element swapped: 37 is 25 00 (hex) in little endian
  // and 00 25 here. Tag 65 in place of 69 tells the decoder which order it gets.
  bytes_t big(little.size());
  for (std::size_t k = 0; k < count; ++k) {
    big[2 * k] = little[2 * k + 1];
    big[2 * k + 1] = little[2 * k];
  }
  // Not const, since the loop moves each array into its message; a case can be sent only once.
  struct {
    const char* name;
    cbor_ptr array;
  } cases[] = {
      {"uint16 little endian", array_2d(rows, columns, 69, bytes(little.data(), little.size()))},
      {"uint16 big endian", array_2d(rows, columns, 65, bytes(big.data(), big.size()))},
      {"bslz4", array_2d(rows, columns, 69, compressed("bslz4", 2, bslz4_bytes(little.data(), little.size(), 2, nullptr)))},
      {"lz4", array_2d(rows, columns, 69, compressed("lz4", 0, lz4_bytes(little.data(), little.size(), 16)))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(decode(image_message(std::move(c.array), 3)), stream_kind::image) << decoder.error();
    const stream_image& image = decoder.image();
    // The number must come from the message: each case here is sent as image 3, however many
    // frames went before it.
    EXPECT_EQ(image.image_id, 3);
    EXPECT_EQ(image.channel, "threshold_1");
    ASSERT_EQ(image.slow, rows);
    ASSERT_EQ(image.fast, columns);
    EXPECT_EQ(pixels_of(image), as_ints(values));
    ASSERT_NE(image.mask, nullptr);
    // The ramp ends at 34 * 37 = 1258, so pixel 4 is the only one that holds 65535 and the only
    // one that may be masked.
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(image.mask[k] != 0, k == 4) << k;
  }
}

// Signed and wide types: values kept or clamped to int, and no value marks
// a signed pixel masked.
TEST(StreamDecoderTypes, SignedAndWideElements) {
  // This start has sizes but no image_dtype. With one, an array of another type is refused, as the
  // "dtype disagrees" case below shows, and these four types could not share a start.
  fields f = header("start");
  f.emplace_back("image_size_x", integer(4));
  f.emplace_back("image_size_y", integer(2));
  const bytes_t start = serialize(map_of(std::move(f)));
  // Eight values for 2 rows of 4, with both ends of the int32 range among them, so this case
  // passes through without clamping.
  const std::vector<std::int64_t> values{-2, -1, 0, 7, 2147483647, 100, -2147483648LL, 5};
  struct {
    std::uint64_t tag;
    int bytes;
    std::vector<std::int64_t> sent;
    std::vector<int> expected;
    // Whether the decoder gives a mask at all. Both unsigned cases have the largest value of their
    // type at index 0, which is the pixel looked up at the end of the loop; the signed ones must
    // leave the mask null.
    bool masked;
  } cases[] = {
      {78, 4, values, as_ints(values), false},                            // int32
      {79, 8, {-5000000000LL, 1, 2, 3, 5000000000LL, 0, 0, 0}, {INT_MIN, 1, 2, 3, INT_MAX, 0, 0, 0}, false},  // int64
      {70, 4, {4294967295LL, 1, 2, 3, 4, 5, 6, 3000000000LL}, {INT_MAX, 1, 2, 3, 4, 5, 6, INT_MAX}, true},  // uint32
      {64, 1, {255, 1, 2, 3, 4, 5, 6, 7}, {255, 1, 2, 3, 4, 5, 6, 7}, true},  // uint8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    stream_decoder decoder;
    ASSERT_EQ(decoder.decode(start.data(), start.size()), stream_kind::start) << decoder.error();
    // Two's complement bytes, as many per value as the tag's type has: -2 as int32 is fe ff ff ff.
    const bytes_t raw = little_endian(c.sent, c.bytes);
    const bytes_t message = image_message(array_2d(2, 4, c.tag, bytes(raw.data(), raw.size())));
    ASSERT_EQ(decoder.decode(message.data(), message.size()), stream_kind::image) << decoder.error();
    EXPECT_EQ(pixels_of(decoder.image()), c.expected);
    EXPECT_EQ(decoder.image().mask != nullptr, c.masked);
    if (c.masked) {
      EXPECT_TRUE(decoder.image().mask[0]);
    }
  }
}

// Blocks of a larger frame: several bslz4 blocks and a rest past the last
// multiple of 8; lz4 blocks stored compressed and as they are.
TEST_F(StreamDecoder, SeveralBlocksAndStoredBlocks) {
  // 4087 = 510 * 8 + 7, so seven pixels are left after the last whole group of eight, which is
  // what bitshuffle works on.
  const int r = 61, c = 67;  // 4087 pixels
  bytes_t start = start_message({}, c, r);
  // A second start with the same series id takes the place of the one from SetUp. Without it the
  // images would be refused, as they are not 5 x 7.
  ASSERT_EQ(decode(start), stream_kind::start) << decoder.error();
  // Scale 7 keeps the ramp from wrapping: the last value is 4086 * 7 = 28602, below 60000.
  std::vector<std::int64_t> values = ramp(r * c, 7);
  // The seed is fixed and the standard defines the sequence of mt19937, so each run sends the same
  // pixels. The remainder by 65000 keeps them below 65535, the value that stands for a masked
  // pixel.
  std::mt19937 random(5);
  for (std::size_t k = 2000; k < values.size(); ++k) values[k] = random() % 65000;  // incompressible
  const bytes_t raw = little_endian(values, 2);
  const bytes_t packed = lz4_bytes(raw.data(), raw.size(), 4096);
  const bytes_t messages[] = {
      image_message(array_2d(r, c, 69, compressed("bslz4", 2, bslz4_bytes(raw.data(), raw.size(), 2, nullptr)))),
      image_message(array_2d(r, c, 69, compressed("lz4", 0, packed))),
  };
  for (const bytes_t& m : messages) {
    ASSERT_EQ(decode(m), stream_kind::image) << decoder.error();
    EXPECT_EQ(pixels_of(decoder.image()), as_ints(values));
  }
}

// Pixels 3, 9 and 10 try the mask's bits, and pixel 5 tries whether the 65535 rule still applies
// once a pixel_mask was sent. Only 3 and 10 may come out masked.
TEST_F(StreamDecoder, PixelMaskOfTheChannelDecides) {
  std::vector<std::int64_t> mask(rows * columns, 0);
  mask[3] = 1;
  mask[9] = 0x10000;  // above the lower 16 bits: not masked
  // The highest of the lower 16 bits still counts.
  mask[10] = 0x8000;
  const bytes_t raw = little_endian(mask, 4);
  fields masks;
  // The mask is filed under the name of the channel that the image carries. Its elements are
  // uint32 (tag 70), hence 4 bytes each for the shuffle as well.
  masks.emplace_back("threshold_1", array_2d(rows, columns, 70, compressed("bslz4", 4, bslz4_bytes(raw.data(), raw.size(), 4, nullptr))));
  fields more;
  more.emplace_back("pixel_mask", map_of(std::move(masks)));
  // Replaces the start from SetUp, which had no pixel_mask, before any image is sent.
  ASSERT_EQ(decode(start_message(std::move(more))), stream_kind::start) << decoder.error();
  std::vector<std::int64_t> values = ramp(rows * columns);
  values[5] = 65535;  // not masked: the pixel_mask decides
  ASSERT_EQ(decode(image_message(plain_uint16(values))), stream_kind::image) << decoder.error();
  ASSERT_NE(decoder.image().mask, nullptr);
  for (int k = 0; k < rows * columns; ++k) EXPECT_EQ(decoder.image().mask[k] != 0, k == 3 || k == 10) << k;
}

TEST_F(StreamDecoder, ImageFillsTheReadersTags) {
  ASSERT_EQ(decode(good_image(2)), stream_kind::image) << decoder.error();
  img_ptr img = make_img();
  ASSERT_EQ(decoder.fill_image(img.get()), IMG_OK);
  EXPECT_EQ(img->size[0], rows);
  EXPECT_EQ(img->size[1], columns);
  EXPECT_EQ(img->image[1], 37);
  // No pixel holds 65535 and the series has no pixel_mask, so there is nothing to mask.
  EXPECT_EQ(img->mask, nullptr);
  const struct {
    const char* tag;
    const char* text;
  } expected[] = {{"PIXEL_SIZE", "0.172"},    {"DISTANCE", "250"},      {"WAVELENGTH", "0.9793"},
                  {"BEAM_CENTER_X", "0.387"}, {"BEAM_CENTER_Y", "0.602"}, {"OSC_START", "10.2"},
                  {"OSC_RANGE", "0.1"},       {"COUNT_CUTOFF", "50000"}};
  // The tags are compared as text, so the number of digits written matters as well as the value.
  for (const auto& e : expected) {
    ASSERT_NE(img_get_field(img.get(), e.tag), nullptr) << e.tag;
    EXPECT_STREQ(img_get_field(img.get(), e.tag), e.text) << e.tag;
  }
  ASSERT_NE(img_get_field(img.get(), "GEOMETRY_SOURCES"), nullptr);
  EXPECT_NE(std::string(img_get_field(img.get(), "GEOMETRY_SOURCES")).find("beam centre x (slow): start message beam_center_y"), std::string::npos);

  // The pixels went to the image: a second fill has none to give, and the
  // next frame is decoded into a buffer of its own.
  EXPECT_EQ(decoder.image().pixels, nullptr);
  // This object goes through a refused fill first and is then filled from the next frame, so a
  // failure must leave it usable.
  img_ptr again = make_img();
  EXPECT_NE(decoder.fill_image(again.get()), IMG_OK);
  ASSERT_EQ(decode(good_image(3)), stream_kind::image) << decoder.error();
  ASSERT_EQ(decoder.fill_image(again.get()), IMG_OK);
  // Two images held at once must not share pixels; the first still reads 37 after the second was
  // filled.
  EXPECT_NE(again->image, img->image);
  EXPECT_EQ(img->image[1], 37);
  EXPECT_EQ(again->size[0], rows);
}

// The end message drops the series, so an image that follows is refused until the decoder has a
// series again, here by adopting one instead of decoding a start.
TEST_F(StreamDecoder, SeriesEndsAndIsShared) {
  ASSERT_EQ(decode(end_message()), stream_kind::end);
  EXPECT_EQ(decoder.series(), nullptr);
  EXPECT_EQ(decode(good_image()), stream_kind::error);
  EXPECT_NE(decoder.error().find("before its start"), std::string::npos);
  EXPECT_EQ(decoder.image().image_id, 0);  // a failed frame can still be named
  EXPECT_EQ(decoder.image().pixels, nullptr);

  // A second worker's decoder takes the series another decoder decoded.
  stream_decoder first;
  const bytes_t start = start_message();
  first.decode(start.data(), start.size());
  decoder.adopt_series(first.series());
  EXPECT_EQ(decode(good_image()), stream_kind::image) << decoder.error();

  // With images_without_start an image of series 7 decodes though no start was seen; its series
  // pointer then stays null. The channel option selects which entry of "data" is taken.
  stream_decoder_options options;
  options.images_without_start = true;
  options.channel = "threshold_2";
  stream_decoder lenient(options);
  // Built by hand because image_message writes a single channel. The two ramps differ in scale, so
  // taking the wrong channel shows at pixel 1: 37 instead of 3.
  fields f = header("image", 7);
  f.emplace_back("image_id", integer(0));
  fields data;
  data.emplace_back("threshold_1", plain_uint16(ramp(rows * columns)));
  data.emplace_back("threshold_2", plain_uint16(ramp(rows * columns, 3)));
  f.emplace_back("data", map_of(std::move(data)));
  const bytes_t message = serialize(map_of(std::move(f)));
  ASSERT_EQ(lenient.decode(message.data(), message.size()), stream_kind::image) << lenient.error();
  EXPECT_EQ(lenient.image().series, nullptr);
  EXPECT_EQ(pixels_of(lenient.image()), as_ints(ramp(rows * columns, 3)));
}

// --- hostile messages ---

bytes_t with_patch(bytes_t message, const std::function<void(bytes_t&)>& patch) {
  // The message came in by value, so the patch leaves the caller's bytes as they were; the table
  // reuses `good` for several cases.
  patch(message);
  return message;
}

void put_be32(bytes_t& b, std::size_t at, std::uint32_t v) {
  // Highest byte first: 100000 is written as 00 01 86 a0. The caller sees to it that four bytes
  // exist from `at` on.
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * (3 - k)));
}

// The patch works on the compressed payload before it is wrapped, so the CBOR around it stays well
// formed and only the decompression can object. Offsets count from the payload's start: the total
// size in bytes 0 to 7, the block size in 8 to 11, the first block's compressed length in 12 to
// 15, its data from 16.
bytes_t bslz4_image(const std::function<void(bytes_t&)>& patch, int modifier = 2) {
  const bytes_t raw = little_endian(ramp(rows * columns), 2);
  bytes_t packed = bslz4_bytes(raw.data(), raw.size(), 2, nullptr);
  patch(packed);
  return image_message(array_2d(rows, columns, 69, compressed("bslz4", modifier, packed)));
}

// Puts `depth` arrays around one integer, each holding only the next. The message is valid CBOR,
// and the nesting sits in user_data, so the depth limit has to cover fields the decoder has no
// other use for.
bytes_t nested(int depth) {
  cbor_ptr inner = integer(1);
  for (int k = 0; k < depth; ++k) {
    std::vector<cbor_ptr> one;
    one.push_back(std::move(inner));
    inner = array_of(std::move(one));
  }
  fields f = header("image");
  f.emplace_back("user_data", std::move(inner));
  return serialize(map_of(std::move(f)));
}

// Makes a complete image and then keeps all top-level fields but the named one, so that the
// missing field is the only thing wrong.
bytes_t image_without(const char* field) {
  fields f = header("image");
  f.emplace_back("image_id", integer(0));
  fields data;
  data.emplace_back("threshold_1", plain_uint16(ramp(rows * columns)));
  f.emplace_back("data", map_of(std::move(data)));
  fields kept;
  for (auto& entry : f) {
    if (entry.first != field) kept.push_back(std::move(entry));
  }
  return serialize(map_of(std::move(kept)));
}

// The field given here is the only one besides the header and image_id, so an image without a
// proper "data" is what the table gets from it.
bytes_t image_with(const char* field, cbor_ptr value) {
  fields f = header("image");
  f.emplace_back("image_id", integer(0));
  f.emplace_back(field, std::move(value));
  return serialize(map_of(std::move(f)));
}

// Written out because header() takes the id as an integer. There is no "data" either, yet the
// reason expected is the type of series_id.
bytes_t series_id_as_text() {
  fields f;
  f.emplace_back("type", text("image"));
  f.emplace_back("series_id", text("1"));
  f.emplace_back("image_id", integer(0));
  return serialize(map_of(std::move(f)));
}

TEST_F(StreamDecoder, HostileMessagesGiveTheirReason) {
  const bytes_t good = good_image();
  const bytes_t raw16 = little_endian(ramp(rows * columns), 2);
  // Each reason is a part of the error text, and its numbers come from the 5 x 7 frame: 35 pixels
  // of 2 bytes need 70, and adding 2 to the size's last byte makes 72. The block size 8190 is 4095
  // elements of 2 bytes, which is 511 * 8 + 7 and so no multiple of 8.
  const struct {
    const char* name;
    bytes_t message;
    const char* reason;
  } cases[] = {
      {"not CBOR", {0xff, 0xfe, 0x00}, "not CBOR"},
      {"empty", {}, "not CBOR: empty"},
      {"truncated", bytes_t(good.begin(), good.begin() + good.size() / 2), "truncated CBOR"},
      {"trailing bytes", with_patch(good, [](bytes_t& b) { b.push_back(0); }), "bytes follow"},
      {"nested too deep", nested(40), "nested too deep"},
      {"not a map", serialize(text("image")), "not a CBOR map"},
      {"no type", serialize(map_of(fields{})), "missing field \"type\""},
      {"unknown type", serialize(map_of(header("stop"))), "unknown message type"},
      {"missing image_id", image_without("image_id"), "missing field \"image_id\""},
      {"missing data", image_without("data"), "missing field \"data\""},
      {"missing series_id", image_without("series_id"), "missing field \"series_id\""},
      {"series_id of the wrong type", series_id_as_text(), "\"series_id\" is not an integer"},
      {"data not a map", image_with("data", text("pixels")), "\"data\" is not a map"},
      {"image before its start", image_message(plain_uint16(ramp(rows * columns)), 0, 2), "before its start"},
      {"image of another size", image_message(plain_uint16(ramp(4 * columns), 4, columns)), "an image of 4 x 7"},
      {"dimensions vs bytes", image_message(array_2d(rows, columns, 69, bytes(raw16.data(), raw16.size() - 2))), "needs 70 bytes"},
      {"element size vs bytes", image_message(array_2d(rows, columns, 69, bytes(raw16.data(), rows * columns))), "needs 70 bytes, its byte string holds 35"},
      {"dtype disagrees", image_message(array_2d(rows, columns, 70, bytes(little_endian(ramp(35), 4).data(), 140))), "image_dtype says uint16"},
      {"tag 41 for 40", image_message(array_2d(rows, columns, 69, bytes(raw16.data(), raw16.size()), 41)), "tag 41 where a 2-D array"},
      {"column major", image_message(array_2d(rows, columns, 69, bytes(raw16.data(), raw16.size()), 1040)), "column-major"},
      {"float pixels", image_message(array_2d(rows, columns, 85, bytes(raw16.data(), raw16.size()))), "floating-point"},
      {"reserved typed tag", image_message(array_2d(rows, columns, 76, bytes(raw16.data(), raw16.size()))), "not an integer typed array"},
      {"dimensions past the limit", image_message(array_2d(100000, 100000, 69, bytes(raw16.data(), raw16.size()))), "past the limit"},
      {"negative dimension", image_message(array_2d(-5, columns, 69, bytes(raw16.data(), raw16.size()))), "past the limit"},
      {"start past the limit", start_message({}, 1 << 16, 1 << 16), "past the limit"},
      {"start without size", serialize(map_of(header("start"))), "missing field \"image_size_x\""},
      {"bslz4 block size 0", bslz4_image([](bytes_t& b) { put_be32(b, 8, 0); }), "block size of 0"},
      {"bslz4 block not 8 elements", bslz4_image([](bytes_t& b) { put_be32(b, 8, 8190); }), "not a multiple of 8"},
      {"bslz4 block past the frame", bslz4_image([](bytes_t& b) { put_be32(b, 12, 100000); }), "runs past"},
      {"bslz4 size disagrees", bslz4_image([](bytes_t& b) { b[7] += 2; }), "declare 72 bytes"},
      {"bslz4 element size", bslz4_image([](bytes_t&) {}, 4), "element size 4"},
      {"bslz4 corrupt block", bslz4_image([](bytes_t& b) { b[16] = 0xff; b[17] = 0xff; }), "LZ4 block"},
      {"bslz4 header cut", bslz4_image([](bytes_t& b) { b.resize(10); }), "inside their header"},
      {"lz4 corrupt", image_message(array_2d(rows, columns, 69, compressed("lz4", 0, with_patch(lz4_bytes(raw16.data(), 70, 0), [](bytes_t& b) { put_be32(b, 12, 5); })))), "LZ4 block"},
      {"unknown compression", image_message(array_2d(rows, columns, 69, compressed("zstd", 0, raw16))), "unknown compression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.message), stream_kind::error);
    EXPECT_NE(decoder.error().find(c.reason), std::string::npos) << decoder.error();
    // The same decoder takes a good image after each bad message, with the series from SetUp, so
    // an error must neither drop the series nor leave half a frame behind. The ASSERT stops before
    // pixels_of would read from a null pointer.
    ASSERT_EQ(decode(good), stream_kind::image) << decoder.error();
    EXPECT_EQ(pixels_of(decoder.image()), as_ints(ramp(rows * columns)));
  }
}

// A few bytes that claim a whole frame are refused before the frame's
// memory is taken, whether or not a start message bounds the size.
TEST(StreamDecoderLimits, CompressedClaimsPastWhatTheBytesCanHold) {
  // Without a start there is no frame size to compare with, so the refusal has to come from the
  // compressed length alone.
  stream_decoder_options options;
  options.images_without_start = true;
  stream_decoder decoder(options);
  // Twelve bytes of header and four more. Byte 4 of the big-endian size counts 2^24, so 4 there
  // makes 2^26 = 67108864.
  bytes_t claim(16, 0);
  claim[4] = 4;    // 2^26 bytes, big endian: what a 4096 x 4096 uint32 frame takes
  claim[11] = 64;  // block size
  for (const char* algorithm : {"bslz4", "lz4"}) {
    SCOPED_TRACE(algorithm);
    // The dimensions agree with the claim, 4096 * 4096 * 4 = 67108864, so a mismatch of sizes
    // cannot be the reason. LZ4 expands its input about 255 times at best, which for 16 bytes is
    // some 4 kB.
    const bytes_t message = image_message(array_2d(4096, 4096, 70, compressed(algorithm, 4, claim)));
    EXPECT_EQ(decoder.decode(message.data(), message.size()), stream_kind::error);
    EXPECT_NE(decoder.error().find("16 compressed bytes cannot hold 67108864"), std::string::npos) << decoder.error();
  }
}

}  // namespace

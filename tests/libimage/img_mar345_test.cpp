// MAR345 reader: round trips through the generator's writer, packed streams
// assembled bit by bit with pixels worked out by hand, the packed-data line
// search, header tags and damaged files.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diffgen/diffgen.h"
#include "libimage/img.h"
#include "image_files.h"
#include "temp_dir.h"

namespace {

std::vector<int> pixels_of(const img_object* img) {
  if (!img->image) return {};
  return std::vector<int>(img->image, img->image + img->size[0] * img->size[1]);
}

std::string field(const img_object* img, const char* name) {
  const char* text = img_get_field(img, name);
  return text ? text : "(absent)";
}

std::uint32_t reversed(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}

// Fields appended one bit at a time, least significant first: an encoding
// route independent of the generator's packer.
class bit_stream {
 public:
  bit_stream& put(std::int64_t value, int width) {
    for (int i = 0; i < width; ++i, ++bits_) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((static_cast<std::uint64_t>(value) >> i) & 1u) bytes_.back() |= 1u << (bits_ % 8);
    }
    return *this;
  }
  // A block header: 2^count_code pixels with fields of the width at width_index.
  bit_stream& block(int width_index, int count_code) {
    return put(width_index << 3 | count_code, 6);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int bits_ = 0;
};

// A MAR345 file put together field by field, so each test can damage one part.
struct mar345_file {
  std::int32_t word[16] = {1234, 2};
  std::vector<std::int32_t> overflow;  // address, value pairs
  std::string text = "CCP4 packed image, X: 0002, Y: 0002\n";
  std::vector<std::uint8_t> stream;
  bool swap = false;

  void add_overflow(std::int32_t address, std::int32_t value) {
    overflow.push_back(address);
    overflow.push_back(value);
    ++word[2];
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    const auto put = [&](std::int32_t value) {
      std::uint32_t w = static_cast<std::uint32_t>(value);
      if (swap) w = reversed(w);
      std::uint8_t b[4];
      std::memcpy(b, &w, 4);
      out.insert(out.end(), b, b + 4);
    };
    for (std::int32_t w : word) put(w);
    // The records start at byte 4096; without them the text follows the words.
    if (word[2] > 0) out.resize(4096, 0);
    for (std::int32_t w : overflow) put(w);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
  }
};

// 2 x 2 pixels from four 4-bit differences of +1: the first row predicts from
// the pixel before, so 1 and 2; pixel 2 (the first of row two) from pixel 1,
// so 3; pixel 3 from (1 + 2 + 3 + 3 + 2) / 4 = 2, so 3.
std::vector<std::uint8_t> small_stream() {
  return bit_stream().block(1, 2).put(1, 4).put(1, 4).put(1, 4).put(1, 4).bytes();
}
const std::vector<int> small_pixels = {1, 2, 3, 3};

class mar345_test : public ::testing::Test {
 protected:
  int read(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.file("image.mar345");
    write_bytes(path, bytes);
    return img_read_mar345(img_.get(), path.c_str());
  }
  int read(const mar345_file& file) { return read(file.bytes()); }

  temp_dir dir_;
  img_ptr img_ = make_img();
};

TEST(byte_words, swap_reverses_the_four_bytes) {
  const struct {
    std::uint32_t word, expected;
  } rows[] = {
      {0x12345678u, 0x78563412u},
      {0x80000000u, 0x00000080u},
      {0x000000ffu, 0xff000000u},
      {0xffffffffu, 0xffffffffu},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(static_cast<std::uint32_t>(img_swap_i4(static_cast<std::int32_t>(row.word))),
              row.expected);
  }
}

TEST(byte_words, read_takes_four_bytes_as_they_lie) {
  temp_dir dir;
  const std::string path = dir.file("words");
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  write_bytes(path, bytes);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::int32_t word = 0;
  EXPECT_EQ(img_read_i4(file, &word), 0);
  EXPECT_EQ(std::memcmp(&word, bytes.data(), 4), 0);
  EXPECT_EQ(img_read_i4(file, &word), 1);  // only two bytes left
  std::fclose(file);
}

// Pixels that exercise every path of the packer: noise, a flat stretch longer
// than a 128-pixel block, neighbours wrapping between 65535 and 0, full 16-bit
// jumps and, optionally, values that need overflow records.
std::vector<std::int32_t> test_pixels(int side, bool with_overflow) {
  std::vector<std::int32_t> pixels(static_cast<std::size_t>(side) * side);
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const std::size_t row = k / side;
    if (row < 3) {
      pixels[k] = 40;  // flat
    } else if (row == 3) {
      pixels[k] = (k % 3 == 0) ? 65535 : static_cast<std::int32_t>(k % 3 - 1);  // 65535, 0, 1
    } else if (row % 7 == 0) {
      pixels[k] = static_cast<std::int32_t>(next() & 0xffffu);  // anything 16-bit
    } else {
      pixels[k] = 100 + static_cast<std::int32_t>(next() % 60);  // background noise
    }
  }
  if (with_overflow) {
    pixels[5 * side + 7] = 65536;
    pixels[9 * side + 1] = 1 << 20;
    pixels[pixels.size() - 1] = 2000000000;
    pixels[2 * side] = -7;
  }
  return pixels;
}

diffgen::pattern test_geometry() {
  diffgen::pattern geometry;
  geometry.pixel_size = 0.15;
  geometry.wavelength = 0.9793;
  geometry.distance = 250.0;
  geometry.osc_start = 12.5;
  geometry.osc_range = 0.5;
  return geometry;
}

TEST_F(mar345_test, generator_files_read_back_exactly) {
  const struct {
    const char* name;
    int side;
    bool swap;
    bool with_overflow;
  } rows[] = {
      {"host order", 64, false, false},
      {"host order with overflow records", 100, false, true},
      {"reversed words with overflow records", 100, true, true},
      {"reversed words, odd side", 37, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    diffgen::image image;
    image.nslow = image.nfast = row.side;
    image.pixels = test_pixels(row.side, row.with_overflow);
    const std::string path = dir_.file("generated.mar345");
    ASSERT_TRUE(diffgen::write_mar345(path, image, test_geometry(), row.swap));

    ASSERT_EQ(img_read_mar345(img_.get(), path.c_str()), 0);
    EXPECT_EQ(img_->size[0], row.side);
    EXPECT_EQ(img_->size[1], row.side);
    EXPECT_EQ(pixels_of(img_.get()), std::vector<int>(image.pixels.begin(), image.pixels.end()));
    EXPECT_EQ(field(img_.get(), "DETECTOR"), "MAR 345");
    EXPECT_EQ(field(img_.get(), "PIXEL SIZE"), "0.15 0.15");
    EXPECT_EQ(field(img_.get(), "WAVELENGTH"), "0.979300");
    EXPECT_EQ(field(img_.get(), "DISTANCE"), "250");
    EXPECT_EQ(field(img_.get(), "PHI"), "12.5");
    EXPECT_EQ(field(img_.get(), "OSCILLATION RANGE"), "0.5");
    EXPECT_EQ(field(img_.get(), "OSCILLATION AXIS"), "PHI");

    // The last byte of the stream always holds needed bits.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<std::uint8_t> bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    bytes.pop_back();
    EXPECT_EQ(read(bytes), IMG_FILE_SHORT);
  }
}

TEST(ccp4_pack, flat_image_packs_into_empty_128_pixel_blocks) {
  // Two headers of width index 0 and count code 7: bits 000111 000111.
  const std::vector<std::uint8_t> expected = {0xc7, 0x01};
  EXPECT_EQ(diffgen::ccp4_pack(std::vector<std::int32_t>(256, 0), 16), expected);
}

TEST_F(mar345_test, hand_assembled_streams) {
  const struct {
    const char* name;
    int side;
    std::vector<std::uint8_t> stream;
    int expected_status;
    std::vector<int> expected;
  } rows[] = {
      // k = 3 = r is predicted from pixel 2; k = 4 from pixels 0 to 3:
      // (5 + 7 + 6 + 9 + 2) / 4 = 7. k = 5: (7 + 6 + 9 + 7 + 2) / 4 = 7, and 7 - 8
      // wraps to 65535, which counts as -1 at k = 6: (6 + 9 + 7 - 1 + 2) / 4 = 5.
      {"predictors around the first row, r = 3", 3,
       bit_stream().block(1, 3).put(5, 4).put(2, 4).put(-1, 4).put(3, 4).put(0, 4)
           .put(-8, 4).put(7, 4).put(-3, 4).block(1, 0).put(1, 4).bytes(),
       0, {5, 7, 6, 9, 7, 65535, 12, 4, 7}},
      // Four neighbours of 65535 count -1 each: (-4 + 2) / 4 truncates to 0.
      {"neighbours of 65535, difference 0", 2,
       bit_stream().block(1, 2).put(-1, 4).put(0, 4).put(0, 4).put(0, 4).bytes(),
       0, {65535, 65535, 65535, 0}},
      {"neighbours of 65535, difference -1", 2,
       bit_stream().block(1, 2).put(-1, 4).put(0, 4).put(0, 4).put(-1, 4).bytes(),
       0, {65535, 65535, 65535, 65535}},
      // 16 bits: -32768 then +32767. 32 bits at k = 2: 65535 + 0x12345 keeps
      // 0x2344; k = 3: (-32768 - 1 + 9028 + 9028 + 2) / 4 = -3677 (toward
      // zero), minus 1 gives 61858.
      {"16- and 32-bit fields", 2,
       bit_stream().block(6, 1).put(0x8000, 16).put(0x7fff, 16)
           .block(7, 1).put(0x12345, 32).put(0xffffffff, 32).bytes(),
       0, {32768, 65535, 9028, 61858}},
      {"5-bit field with its sign bit set", 1, bit_stream().block(2, 0).put(16, 5).bytes(),
       0, {65520}},
      {"stream ends inside a field", 3, bit_stream().block(1, 3).put(5, 4).bytes(),
       IMG_FILE_SHORT, {}},
      {"empty stream", 1, {}, IMG_FILE_SHORT, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mar345_file file;
    file.word[1] = row.side;
    file.stream = row.stream;
    ASSERT_EQ(read(file), row.expected_status);
    if (row.expected_status == 0) {
      EXPECT_EQ(pixels_of(img_.get()), row.expected);
    }
  }
}

// 12 x 12 pixels: one 8-bit pixel of 100, a width-0 block of 128 pixels that
// reads no bits, then a 16-pixel block of +1 differences of which only 15 are
// needed. The fields end at bit 90; the last needed bit is bit 85, in byte 10.
TEST_F(mar345_test, empty_block_and_the_last_needed_byte) {
  bit_stream bits;
  bits.block(5, 0).put(100, 8).block(0, 7).block(1, 4);
  for (int i = 0; i < 16; ++i) bits.put(1, 4);
  ASSERT_EQ(bits.bytes().size(), 12u);

  // Pixels 0 to 128 are 100. From 129 the three pixels above and the one
  // before average to 100 until the row above holds a 101 twice (k = 140).
  std::vector<int> expected(144, 100);
  for (int k = 129; k < 140; ++k) expected[k] = 101;
  for (int k = 140; k < 144; ++k) expected[k] = 102;

  const struct {
    std::size_t stream_bytes;
    int expected_status;
  } rows[] = {{12, 0}, {11, 0}, {10, IMG_FILE_SHORT}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stream_bytes);
    mar345_file file;
    file.word[1] = 12;
    file.stream.assign(bits.bytes().begin(), bits.bytes().begin() + row.stream_bytes);
    ASSERT_EQ(read(file), row.expected_status);
    if (row.expected_status == 0) {
      EXPECT_EQ(pixels_of(img_.get()), expected);
    }
  }
}

// A matching line of exactly `length` characters before its line feed.
std::string padded_line(std::size_t length) {
  std::string line = "CCP4 packed image, X: 0002, Y: 0002";
  line.resize(length, ' ');
  return line + "\n";
}

TEST_F(mar345_test, packed_data_line) {
  const struct {
    const char* name;
    std::string text;
    int expected_status;
  } rows[] = {
      {"first version", "CCP4 packed image, X: 0002, Y: 0002\n", 0},
      {"after other lines", "mar345 program\nHEADER\nCCP4 packed image, X: 0002, Y: 0002\n", 0},
      {"blanks match no white space", "CCP4 packed image,X:2,Y:2\n", 0},
      {"version 1", "CCP4 packed image V1, X: 0002, Y: 0002\n", 0},
      {"version 2", "CCP4 packed image V2, X: 0002, Y: 0002\n", IMG_FORMAT_ERROR},
      {"zero extent", "CCP4 packed image, X: 0000, Y: 0002\n", IMG_FORMAT_ERROR},
      {"not at the start of the line", " CCP4 packed image, X: 0002, Y: 0002\n",
       IMG_FORMAT_ERROR},
      {"no line feed", "CCP4 packed image, X: 0002, Y: 0002", IMG_FORMAT_ERROR},
      {"62 characters", padded_line(62), 0},
      {"63 characters", padded_line(63), IMG_FORMAT_ERROR},
      // The lost line feed joins the next line to the "-" of the restart.
      {"63 characters, then a good line", padded_line(63) + padded_line(35), IMG_FORMAT_ERROR},
      // A 64th character restarts the buffer, and the line feed ends that line.
      {"64 characters, then a good line", padded_line(64) + padded_line(35), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mar345_file file;
    file.text = row.text;
    file.stream = small_stream();
    ASSERT_EQ(read(file), row.expected_status);
    if (row.expected_status == 0) {
      EXPECT_EQ(pixels_of(img_.get()), small_pixels);
    }
  }
}

TEST_F(mar345_test, header_tags) {
  const struct {
    std::int32_t word6, word7, word8, word9, word10, word11;
    const char* pixel_size;
    const char* wavelength;
    const char* distance;
    const char* phi;
    const char* range;
  } rows[] = {
      {150, 0, 1000000, 150000, 0, 1000, "0.15 0.15", "1.000000", "150", "0", "1"},
      {0, 0, 1000000, 0, 0, 0, "(absent)", "1.000000", "0", "0", "0"},
      {0, 120, 1541800, 80500, 90000, 90250, "0.12 0.12", "1.541800", "80.5", "90", "0.25"},
      {100, 172, 979300, 300000, -5000, 15000, "0.1 0.172", "0.979300", "300", "-5", "20"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pixel_size);
    img_set_tags(img_.get(), 0);
    mar345_file file;
    file.word[6] = row.word6;
    file.word[7] = row.word7;
    file.word[8] = row.word8;
    file.word[9] = row.word9;
    file.word[10] = row.word10;
    file.word[11] = row.word11;
    file.stream = small_stream();
    ASSERT_EQ(read(file), 0);
    EXPECT_EQ(field(img_.get(), "DETECTOR"), "MAR 345");
    EXPECT_EQ(field(img_.get(), "PIXEL SIZE"), row.pixel_size);
    EXPECT_EQ(field(img_.get(), "WAVELENGTH"), row.wavelength);
    EXPECT_EQ(field(img_.get(), "DISTANCE"), row.distance);
    EXPECT_EQ(field(img_.get(), "OSCILLATION AXIS"), "PHI");
    EXPECT_EQ(field(img_.get(), "PHI"), row.phi);
    EXPECT_EQ(field(img_.get(), "OSCILLATION RANGE"), row.range);
  }
}

TEST_F(mar345_test, overflow_records) {
  const struct {
    const char* name;
    bool swap;
    std::vector<std::pair<std::int32_t, std::int32_t>> records;
    int expected_status;
    std::vector<int> expected;
  } rows[] = {
      {"address 0 is the first pixel", false, {{0, 70000}}, 0, {70000, 2, 3, 3}},
      {"reversed byte order", true, {{3, -5}, {1, 1 << 24}}, 0, {1, 1 << 24, 3, -5}},
      {"a later record wins", false, {{2, 80000}, {2, 90000}}, 0, {1, 2, 90000, 3}},
      {"address size x size", false, {{4, 70000}}, IMG_FORMAT_ERROR, {}},
      {"negative address", false, {{-1, 70000}}, IMG_FORMAT_ERROR, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mar345_file file;
    file.swap = row.swap;
    for (const auto& record : row.records) file.add_overflow(record.first, record.second);
    file.stream = small_stream();
    ASSERT_EQ(read(file), row.expected_status);
    if (row.expected_status == 0) {
      EXPECT_EQ(pixels_of(img_.get()), row.expected);
    }
  }
}

TEST_F(mar345_test, damaged_headers) {
  const struct {
    const char* name;
    void (*damage)(mar345_file&);
    std::size_t keep_bytes;  // 0: the whole file
    int expected_status;
  } rows[] = {
      {"no marker", [](mar345_file& f) { f.word[0] = 4321; }, 0, IMG_FORMAT_ERROR},
      {"fewer than 16 words", [](mar345_file&) {}, 60, IMG_FILE_SHORT},
      {"header end not reachable", [](mar345_file& f) { f.add_overflow(0, 70000); }, 100,
       IMG_FILE_SHORT},
      {"more overflow records than the file holds",
       [](mar345_file& f) { f.word[2] = 100000000; }, 0, IMG_FILE_SHORT},
      {"more pixels than the file can hold", [](mar345_file& f) { f.word[1] = 40000; }, 0,
       IMG_FILE_SHORT},
      {"pixel count beyond an int", [](mar345_file& f) { f.word[1] = 50000; }, 0,
       IMG_FORMAT_ERROR},
      {"negative size", [](mar345_file& f) { f.word[1] = -2; }, 0, IMG_BAD_ARGUMENT},
      {"size 0", [](mar345_file& f) { f.word[1] = 0; }, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mar345_file file;
    file.stream = small_stream();
    row.damage(file);
    std::vector<std::uint8_t> bytes = file.bytes();
    if (row.keep_bytes) bytes.resize(row.keep_bytes);
    EXPECT_EQ(read(bytes), row.expected_status);
  }
  EXPECT_EQ(img_->image, nullptr);  // size 0 leaves no pixel buffer
  EXPECT_EQ(img_read_mar345(img_.get(), dir_.file("missing").c_str()), IMG_CANNOT_OPEN);
  EXPECT_EQ(img_read_mar345(nullptr, dir_.file("missing").c_str()), IMG_BAD_ARGUMENT);
}

}  // namespace

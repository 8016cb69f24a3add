// MAR300 reader: the real-number conversion, round trips through the
// generator's writer in both byte orders and both real formats, header tags
// from hand-made header records, and damaged files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diffgen/diffgen.h"
#include "libimage/img.h"
#include "image_files.h"
#include "temp_dir.h"

namespace {

// Feeds MAR300 files to img_read_mar300 and compares its status, tags and pixels with values
// worked out here. Most cases start as a mar300_file, which a table row's setup function alters;
// bytes() then encodes it, and the fixture writes the result to a temporary directory and reads it
// into img_. The words are encoded by helpers in this namespace, not by library calls, so a
// mistake in the library's conversion can't cancel itself out. One img_ serves all the rows of a
// test, so tags have to be reset between reads. A missing tag is compared as the text "(absent)".
std::string field(const img_object* img, const char* name) {
  const char* text = img_get_field(img, name);
  return text ? text : "(absent)";
}

// Copies the bytes, because reading a float through an integer pointer is undefined behaviour in
// C++.
std::uint32_t ieee_bits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// VAX F-floating built from its own definition: 0.1f x 2^(e - 128) with the
// hidden bit after the binary point, stored with the word holding sign and
// exponent first (so the 16-bit halves of the 32-bit word are exchanged).
std::uint32_t vax_bits(double value) {
  // Zero has no leading 1 bit to hide, so it can't go through the formula below; the all-zero word
  // stands for it.
  if (value == 0) return 0;
  int exponent;
  const double mantissa = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
  // The mantissa lies in [0.5, 1), so doubling it and taking away 1 drops the hidden bit and
  // leaves 23 fraction bits. For 2.5, frexp gives 0.625 and exponent 2; the fraction is 0.25 x
  // 2^23 = 0x200000.
  const auto fraction = static_cast<std::uint32_t>(std::lround((mantissa * 2 - 1) * (1 << 23)));
  // The biased exponent must stay within 1 to 255 to fit its 8 bits. For -2.5 it is 130, so sign,
  // exponent and fraction join to 0xc1200000, and exchanging the halves gives 0x0000c120.
  const std::uint32_t bits = (value < 0 ? 0x80000000u : 0u) |
                             static_cast<std::uint32_t>(exponent + 128) << 23 | fraction;
  return (bits << 16) | (bits >> 16);
}

TEST(img_float_i4, ieee_and_vax_words) {
  const struct {
    std::uint32_t word;
    int vax;
    float expected;
  } rows[] = {
      {0x3f800000u, 0, 1.0f},
      {0xc0200000u, 0, -2.5f},
      {0x00000001u, 0, 0.0f},  // exponent 0
      {0x7f800001u, 0, 0.0f},  // exponent 255 with a fraction
      {0x7f800000u, 0, std::numeric_limits<float>::infinity()},
      {0xff800000u, 0, -std::numeric_limits<float>::infinity()},
      {0x00004080u, 1, 1.0f},
      {0x0000c120u, 1, -2.5f},
      {0x3f800000u, 1, 0.0f},  // halves exchanged: exponent 0
      {0x00000080u, 1, std::ldexp(1.0f, -128)},  // the smallest VAX number
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.word << " vax " << row.vax);
    // The comparison is exact. That matters for the smallest VAX number: 2^-128 lies below the
    // normal float range, so a conversion that flushed subnormal results to zero would fail here.
    EXPECT_EQ(img_float_i4(static_cast<std::int32_t>(row.word), row.vax), row.expected);
  }
  // Ties vax_bits to the same words the table uses, since the VAX header cases further down depend
  // on this helper.
  EXPECT_EQ(vax_bits(1.0), 0x00004080u);
  EXPECT_EQ(vax_bits(-2.5), 0x0000c120u);
}

// Its own inverse, so one function serves for both directions: 0x12345678 becomes 0x78563412, and
// a second call restores it.
std::uint32_t reversed(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}

// A MAR300 file put together record by record. Rows are written only when
// `with_rows` is set; their pixels are (7 i + j) mod 65536.
struct mar300_file {
  // Word 0 is the number of rows, word 1 the columns, word 2 the record length in bytes and word 4
  // the count of overflow pairs. The rest start at 0.
  std::uint32_t word[25] = {1200, 1200};
  std::string date = "01-JAN-2000 12:00:00";
  std::vector<std::int32_t> overflow;  // address, value pairs
  // Applied only in bytes(), so a setup may set it at any point, unlike `vax`.
  bool swap = false;
  // Read by set_real at the moment of the call. Set it before any real is stored; words already
  // stored keep their old format.
  bool vax = false;
  bool with_rows = true;
  // Not zero, so padding taken for pixels shows up as 0xeeee = 61166. With records of 2600 bytes
  // and 1200 columns, 200 such bytes end each row.
  std::uint8_t record_fill = 0xee;  // bytes of a record beyond its pixels

  // Word 19 is the wavelength. It needs a usable default because the reader leaves out the
  // distance, among other tags, when the wavelength is out of range.
  mar300_file() { set_real(19, 1.0); }
  void set_real(int index, double value) {
    word[index] = vax ? vax_bits(value) : ieee_bits(static_cast<float>(value));
  }
  void add_overflow(std::int32_t address, std::int32_t value) {
    overflow.push_back(address);
    overflow.push_back(value);
    // Counts pairs, not single words. A test can overwrite word 4 afterwards to make the count
    // disagree with the data.
    ++word[4];
  }
  static int row_pixel(int i, int j) { return (7 * i + j) & 0xffff; }

  // Lays out one header record, then one record per row, then the overflow pairs. Header and rows
  // share the same record length, so the first pixel starts at byte 2400 of a default file.
  std::vector<std::uint8_t> bytes() const {
    // The words are taken as signed and widened to 64 bits, so a negative row count writes no rows
    // and doubling a large one can't overflow.
    const std::int64_t rows = static_cast<std::int32_t>(word[0]);
    const std::int64_t columns = static_cast<std::int32_t>(word[1]);
    // A length of 0 falls back to twice the rows, not twice the columns. The two agree only for
    // square images: 1200 rows of 1600 columns get 2400 bytes where 3200 are needed.
    const std::int64_t length =
        static_cast<std::int32_t>(word[2]) > 0 ? static_cast<std::int32_t>(word[2]) : 2 * rows;
    std::vector<std::uint8_t> out;
    const auto put = [&](std::uint32_t w) {
      if (swap) w = reversed(w);
      std::uint8_t b[4];
      std::memcpy(b, &w, 4);
      out.insert(out.end(), b, b + 4);
    };
    for (std::uint32_t w : word) put(w);
    // The date takes bytes 100 to 123, straight after the 25 words. It is text, so it bypasses
    // `put` and keeps its order even in a swapped file.
    std::string text = date;
    text.resize(24, ' ');
    out.insert(out.end(), text.begin(), text.end());
    out.resize(static_cast<std::size_t>(std::max<std::int64_t>(length, 124)), 0);
    // Leaves out the overflow pairs as well as the rows, although word 4 still counts them.
    if (!with_rows) return out;

    std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    // Finds the byte order of the file, not of the host: the probe tells whether the host stores
    // the low byte first, and `swap` inverts that.
    const bool little = (first == 1) != swap;
    for (std::int64_t i = 0; i < rows; ++i) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(length), record_fill);
      // The second condition keeps the writes inside a record too short for its columns; the
      // pixels that don't fit are dropped.
      for (std::int64_t j = 0; j < columns && 2 * j + 1 < length; ++j) {
        const int value = row_pixel(static_cast<int>(i), static_cast<int>(j));
        // In low-byte-first order 8393 = 0x20c9 is stored as c9 20, otherwise as 20 c9.
        record[2 * j + (little ? 0 : 1)] = static_cast<std::uint8_t>(value & 0xff);
        record[2 * j + (little ? 1 : 0)] = static_cast<std::uint8_t>(value >> 8);
      }
      out.insert(out.end(), record.begin(), record.end());
    }
    for (std::int32_t w : overflow) put(static_cast<std::uint32_t>(w));
    return out;
  }
};

class mar300_test : public ::testing::Test {
 protected:
  int read(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.file("image.mar300");
    write_bytes(path, bytes);
    // Rows that expect an absent tag rely on this reset, since img_ still carries the previous
    // row's result.
    img_set_tags(img_.get(), 0);
    return img_read_mar300(img_.get(), path.c_str());
  }
  int read(const mar300_file& file) { return read(file.bytes()); }
  int pixel(int i, int j) const { return img_get_pixel(img_.get(), i, j); }

  temp_dir dir_;
  img_ptr img_ = make_img();
};

TEST_F(mar300_test, generator_files_read_back_exactly) {
  diffgen::image image;
  image.nslow = image.nfast = 1200;
  image.pixels.resize(1200 * 1200);
  std::uint32_t state = 99;
  for (std::int32_t& p : image.pixels) {
    // The fixed seed gives the same image on every run. The unsigned product wraps modulo 2^32,
    // and the shift discards the low bits, which repeat soonest in such a generator.
    state = state * 1664525u + 1013904223u;
    p = static_cast<std::int32_t>((state >> 8) & 0xffffu);
  }
  // None of these three values fits an unsigned 16-bit pixel, so they test overflow handling at
  // the first pixel, the end of the first row and the last pixel.
  image.pixels[0] = 65536;
  image.pixels[1199] = 1 << 30;
  image.pixels[1200 * 1200 - 1] = -3;

  diffgen::pattern geometry;
  geometry.pixel_size = 0.25;  // a plate of 300 mm
  geometry.wavelength = 1.0;
  geometry.distance = 150.0;
  geometry.osc_start = 10.0;
  geometry.osc_range = 1.0;

  const struct {
    bool swap;
    bool vax;
  } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "swap " << row.swap << " vax " << row.vax);
    const std::string path = dir_.file("generated.mar300");
    ASSERT_TRUE(diffgen::write_mar300(path, image, geometry, row.swap, row.vax));
    img_set_tags(img_.get(), 0);
    ASSERT_EQ(img_read_mar300(img_.get(), path.c_str()), 0);
    // Both extents must be asserted before the comparison below: std::equal gets no end for the
    // second range and would read 1,440,000 pixels regardless of the size.
    ASSERT_EQ(img_->size[0], 1200);
    ASSERT_EQ(img_->size[1], 1200);
    EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), img_->image));
    EXPECT_EQ(field(img_.get(), "DETECTOR"), "MAR 300");
    EXPECT_EQ(field(img_.get(), "PIXEL SIZE"), "0.25");
    EXPECT_EQ(field(img_.get(), "WAVELENGTH"), "1.000000");
    EXPECT_EQ(field(img_.get(), "DISTANCE"), "150");
    EXPECT_EQ(field(img_.get(), "BEAM CENTRE"), "150.125000 150.125000");
    EXPECT_EQ(field(img_.get(), "PHI"), "10");
    EXPECT_EQ(field(img_.get(), "OSCILLATION RANGE"), "1");
    EXPECT_EQ(field(img_.get(), "DATE"), "01 JAN 2000 12:00:00");
  }
}

using tag_list = std::vector<std::pair<const char*, const char*>>;  // name, text or null

TEST_F(mar300_test, header_tags) {
  // Only the header record is written: the tags are stored before the rows
  // are read, so every case ends with the file cut short.
  const struct {
    const char* name;
    std::function<void(mar300_file&)> setup;
    tag_list expected;
  } rows[] = {
      {"plate of 300 mm, square",
       [](mar300_file& f) {
         // Word 11 is half the plate's width: 2 x 150 / 2000 pixels gives 0.15.
         f.word[0] = f.word[1] = 2000;
         f.set_real(11, 150.0);
       },
       {{"DETECTOR", "MAR 300"}, {"PIXEL SIZE", "0.15"}, {"WAVELENGTH", "1.000000"}}},
      {"plate above 300 mm",
       [](mar300_file& f) {
         f.word[0] = f.word[1] = 2300;
         f.set_real(11, 345.0);
       },
       {{"DETECTOR", "MAR"}, {"PIXEL SIZE", "0.3"}}},
      {"plate of 180 mm", [](mar300_file& f) { f.set_real(11, 90.0); },
       {{"DETECTOR", "MAR 180"}, {"PIXEL SIZE", "0.15"}}},
      {"not square",
       [](mar300_file& f) {
         // With unequal extents no pixel size is expected. The explicit length of 3200 holds 1600
         // two-byte pixels; the fallback of 2400 would be rejected as a format error rather than a
         // short file.
         f.word[1] = 1600;
         f.word[2] = 3200;
         f.set_real(11, 150.0);
       },
       {{"DETECTOR", "MAR 300"}, {"PIXEL SIZE", nullptr}}},
      {"beam intensity from word 7",
       [](mar300_file& f) {
         f.word[6] = 0;
         f.word[7] = 5000;
       },
       {{"BEAM INTENSITY", "5000"}}},
      {"two beam intensities",
       [](mar300_file& f) {
         f.word[6] = 12;
         f.word[7] = 34;
       },
       {{"BEAM INTENSITY", "12 34"}}},
      {"no beam intensity", [](mar300_file&) {}, {{"BEAM INTENSITY", nullptr}}},
      {"dose and exposure",
       [](mar300_file& f) {
         // The dose is an integer word, while the exposure is a real in thousandths of the tag's
         // unit: 2500 becomes 2.5.
         f.word[9] = 7;
         f.set_real(10, 2500.0);
       },
       {{"DOSE", "7.000000"}, {"EXPOSURE TIME", "2.500000"}}},
      {"geometry",
       [](mar300_file& f) {
         // Words 21 and 22 are the start and end angles, so the range is their difference, 6.5 - 5
         // = 1.5.
         f.set_real(17, 100.5);
         f.set_real(18, 99.25);
         f.set_real(20, 200.0);
         f.set_real(21, 5.0);
         f.set_real(22, 6.5);
         f.set_real(23, 30.0);
       },
       {{"BEAM CENTRE", "100.500000 99.250000"},
        {"DISTANCE", "200"},
        {"OSCILLATION AXIS", "PHI"},
        {"PHI", "5"},
        {"OSCILLATION RANGE", "1.5"},
        {"OMEGA", "30"}}},
      {"zero geometry", [](mar300_file&) {},
       {{"DETECTOR", "MAR"},
        {"BEAM CENTRE", nullptr},
        {"DISTANCE", nullptr},
        {"OSCILLATION AXIS", nullptr},
        {"PHI", nullptr},
        {"OSCILLATION RANGE", nullptr},
        {"OMEGA", nullptr},
        {"EXPOSURE TIME", nullptr}}},
      {"start angle equals end angle",
       [](mar300_file& f) {
         f.set_real(21, 5.0);
         f.set_real(22, 5.0);
       },
       {{"PHI", "5"}, {"OSCILLATION RANGE", nullptr}}},
      {"VAX reals",
       [](mar300_file& f) {
         // Must come first. The wavelength is then stored again because the constructor has
         // already written it as IEEE.
         f.vax = true;
         f.set_real(19, 0.9793);
         f.set_real(11, 150.0);
         f.word[0] = f.word[1] = 2000;
         f.set_real(20, 120.0);
       },
       {{"DETECTOR", "MAR 300"},
        {"PIXEL SIZE", "0.15"},
        {"WAVELENGTH", "0.979300"},
        {"DISTANCE", "120"}}},
      {"reversed byte order",
       [](mar300_file& f) {
         f.swap = true;
         f.set_real(11, 150.0);
         f.word[6] = 12;
       },
       {{"DETECTOR", "MAR 300"}, {"PIXEL SIZE", "0.25"}, {"BEAM INTENSITY", "12"}}},
      // IEEE 5.0 is out of range; its VAX reading is 0, and the plate size read
      // as VAX is 0 too. The tags outside the wavelength group stay.
      {"wavelength out of range in both readings",
       [](mar300_file& f) {
         // 5.0 is 0x40a00000 in IEEE form; exchanging its halves gives 0x000040a0, whose exponent
         // field is 0.
         f.set_real(19, 5.0);
         f.set_real(11, 150.0);
         f.set_real(20, 200.0);
         f.word[6] = 12;
         f.word[9] = 3;
       },
       {{"DETECTOR", "MAR"},
        {"BEAM INTENSITY", "12"},
        {"DOSE", "3.000000"},
        {"DATE", "01 JAN 2000 12:00:00"},
        {"WAVELENGTH", nullptr},
        {"DISTANCE", nullptr}}},
      {"date with hyphens and trailing blanks",
       [](mar300_file& f) { f.date = "12-MAR-1999 09:15:00"; },
       {{"DATE", "12 MAR 1999 09:15:00"}}},
      {"blank date", [](mar300_file& f) { f.date = ""; }, {{"DATE", nullptr}}},
      {"date of hyphens only", [](mar300_file& f) { f.date = "--- "; }, {{"DATE", nullptr}}},
      {"date behind a NUL", [](mar300_file& f) { f.date = std::string(1, '\0') + "1999"; },
       {{"DATE", nullptr}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mar300_file file;
    file.with_rows = false;
    row.setup(file);
    ASSERT_EQ(read(file), IMG_FILE_SHORT);
    for (const auto& tag : row.expected) {
      EXPECT_EQ(field(img_.get(), tag.first), tag.second ? tag.second : "(absent)") << tag.first;
    }
  }
}

TEST_F(mar300_test, records_and_overflow) {
  // Overflow addresses count from 1 here, so pixel (i, j) has address 1200 i + j + 1: 1201 is (1,
  // 0), and this value is the last valid address.
  const int last = 1200 * 1200;
  const struct {
    const char* name;
    std::function<void(mar300_file&)> setup;
    int expected_status;
    std::vector<std::pair<std::pair<int, int>, int>> expected;  // (i, j) -> value
  } rows[] = {
      {"record length 0 means twice the rows", [](mar300_file& f) { f.word[2] = 0; }, 0,
       {{{0, 0}, 0}, {{1, 5}, 12}, {{1199, 1199}, (7 * 1199 + 1199) & 0xffff}}},
      {"records longer than a row", [](mar300_file& f) { f.word[2] = 2600; }, 0,
       {{{3, 1199}, 21 + 1199}, {{4, 0}, 28}}},
      {"reversed byte order", [](mar300_file& f) { f.swap = true; }, 0,
       {{{2, 300}, 314}, {{1199, 0}, 8393}}},
      {"overflow address 1 is the first pixel", [](mar300_file& f) { f.add_overflow(1, 100000); },
       0, {{{0, 0}, 100000}, {{0, 1}, 1}}},
      {"overflow records in reversed byte order",
       [last](mar300_file& f) {
         f.swap = true;
         f.add_overflow(last, -9);
         f.add_overflow(1201, 1 << 20);
       },
       0, {{{1199, 1199}, -9}, {{1, 0}, 1 << 20}}},
      {"overflow address 0", [](mar300_file& f) { f.add_overflow(0, 100000); },
       IMG_FORMAT_ERROR, {}},
      {"overflow address beyond the image", [last](mar300_file& f) { f.add_overflow(last + 1, 5); },
       IMG_FORMAT_ERROR, {}},
      {"overflow records cut short",
       [](mar300_file& f) {
         // The header now promises two pairs while the file ends after one.
         f.add_overflow(1, 100000);
         f.word[4] = 2;
       },
       IMG_FILE_SHORT, {}},
      {"record shorter than a row",
       [](mar300_file& f) {
         f.word[1] = 1600;
         f.word[2] = 0;
       },
       IMG_FORMAT_ERROR, {}},
      {"unknown size", [](mar300_file& f) { f.word[0] = 1000; }, IMG_FORMAT_ERROR, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mar300_file file;
    row.setup(file);
    ASSERT_EQ(read(file), row.expected_status);
    // Rows that expect an error list no pixels, so nothing is read from the image after a failed
    // read.
    for (const auto& expected : row.expected) {
      EXPECT_EQ(pixel(expected.first.first, expected.first.second), expected.second)
          << expected.first.first << ", " << expected.first.second;
    }
  }
}

TEST_F(mar300_test, files_cut_short) {
  // 2400 header bytes plus 1200 rows of 2400 make 2,882,400 bytes, with no overflow pairs, so
  // losing the final byte damages the last row.
  const std::vector<std::uint8_t> whole = mar300_file().bytes();
  const struct {
    const char* name;
    std::size_t keep_bytes;
  } rows[] = {
      {"inside the header words", 99},
      {"inside the date", 110},
      {"inside the first record", 2000},
      {"inside the last row", whole.size() - 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read(std::vector<std::uint8_t>(whole.begin(), whole.begin() + row.keep_bytes)),
              IMG_FILE_SHORT);
  }
  // The uncut file must still read cleanly into the object that just went through four failures.
  EXPECT_EQ(read(whole), 0);

  // A record length far beyond the file is never skipped or allocated.
  std::vector<std::uint8_t> absurd = whole;
  const std::int32_t huge_length = 0x7fffffff;
  // Byte 8 is word 2, the record length. Host order is right because this file isn't swapped.
  std::memcpy(absurd.data() + 8, &huge_length, 4);
  EXPECT_EQ(read(absurd), IMG_FILE_SHORT);
  EXPECT_EQ(img_read_mar300(img_.get(), dir_.file("missing").c_str()), IMG_CANNOT_OPEN);
  // The path doesn't exist either, so this status shows that the null object is rejected before
  // the file is opened.
  EXPECT_EQ(img_read_mar300(nullptr, dir_.file("missing").c_str()), IMG_BAD_ARGUMENT);
}

}  // namespace

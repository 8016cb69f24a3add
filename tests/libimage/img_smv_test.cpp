// SMV reading (pixel types, byte orders, header quirks, hostile sizes) and
// writing (exact header bytes, header length, clamping, round trip). Every
// fixture file is written by the test itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image_files.h"
#include "libimage/img.h"
#include "temp_dir.h"
#include "file_bytes.h"

namespace {

// Fills up to the given length and leaves longer text whole, so a header that outgrows its length
// moves the data behind it instead of being cut.
std::string padded(std::string text, std::size_t length = 512) {
  if (text.size() < length) text.resize(length, ' ');
  return text;
}

// "{", HEADER_BYTES first, the given lines, "}", padded with spaces.
std::string smv_header(const std::string& lines, const std::string& header_bytes = "512",
                       std::size_t padded_length = 512) {
  // The claimed HEADER_BYTES and the real padded length are separate arguments, so a test can make
  // them disagree. With the defaults both are 512 and data appended to the result starts exactly
  // where the header says.
  return padded("{\nHEADER_BYTES=" + header_bytes + ";\n" + lines + "}", padded_length);
}

// Takes ints because 0xFF in braces would be a narrowing error for a signed char. Zero bytes are
// kept too, which a plain string literal would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Reads `contents` written to a fresh file into `img`; returns the code.
int read_smv(const temp_dir& dir, img_object* img, const std::string& contents) {
  // Calls the SMV reader directly instead of img_read, so a test sees the exact IMG_ code and not
  // just 0 or 1.
  const std::string path = dir.file("fixture.img");
  write_file(path, contents);
  return img_read_smv(img, path.c_str());
}

std::vector<int> pixels_of(const img_object* img) {
  // An object without a buffer gives an empty vector, so such a result can be compared like any
  // other.
  if (!img->image) return {};
  return std::vector<int>(img->image, img->image + img->size[0] * img->size[1]);
}

// Finds the host's byte order from the first byte in memory of 0x0102: the low byte 0x02 comes
// first on a little-endian machine. The writer tests need it because the file is written in host
// order.
const char* host_order_word() {
  const std::uint16_t probe = 0x0102;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 0x02 ? "little_endian" : "big_endian";
}

TEST(SmvRead, PixelTypesAndByteOrders) {
  struct row {
    const char* type;
    const char* order;
    std::string data;  // two pixels
    std::vector<int> expected;
  };
  // Pixels end up in an int, so four-byte unsigned values above 2147483647 come out negative: the
  // bytes 01 00 00 80 in little-endian order are 0x80000001, stored as INT_MIN + 1. Two-byte
  // unsigned values always fit, hence 65535 next to the signed -1 for the same bytes. The type
  // "mad" is read as two-byte pixels.
  const row rows[] = {
      {"unsigned_short", "little_endian", bytes({0x02, 0x01, 0xFF, 0xFF}), {258, 65535}},
      {"unsigned_short", "big_endian", bytes({0x01, 0x02, 0x80, 0x00}), {258, 32768}},
      {"signed_short", "little_endian", bytes({0xFF, 0xFF, 0xFF, 0x7F}), {-1, 32767}},
      {"signed_short", "big_endian", bytes({0x80, 0x00, 0x00, 0x05}), {-32768, 5}},
      {"mad", "Little", bytes({0x34, 0x12, 0x00, 0x00}), {0x1234, 0}},
      {"unsigned_char", "little_endian", bytes({0xFF, 0x07}), {255, 7}},
      {"signed_char", "big_endian", bytes({0xFF, 0x80}), {-1, -128}},
      {"unsigned_long", "little_endian", bytes({1, 2, 3, 4, 0x01, 0, 0, 0x80}),
       {0x04030201, INT_MIN + 1}},
      {"unsigned_long", "big_endian", bytes({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}),
       {0x01020304, -1}},
      {"signed_long", "little_endian", bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x7F}),
       {-2, 0x7F000000}},
      // "long" is tested last and wins over "short".
      {"short_long", "little_endian", bytes({1, 0, 0, 0, 2, 0, 0, 0}), {1, 2}},
      // Only the first character of BYTE_ORDER counts: anything but l/L is big.
      {"unsigned_short", "x", bytes({0x01, 0x02, 0x00, 0x03}), {258, 3}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " " + r.order);
    temp_dir dir;
    img_ptr img = make_img();
    const std::string header = smv_header(std::string("BYTE_ORDER=") + r.order +
                                          ";\nTYPE=" + r.type + ";\nSIZE1=2;\nSIZE2=1;\n");
    ASSERT_EQ(read_smv(dir, img.get(), header + r.data), IMG_OK);
    // SIZE1 is the length of a row and becomes size[1]; SIZE2 counts the rows and becomes size[0].
    EXPECT_EQ(img->size[0], 1);
    EXPECT_EQ(img->size[1], 2);
    EXPECT_EQ(pixels_of(img.get()), r.expected);
  }
}

TEST(SmvRead, ManyChunksKeepFileOrder) {
  // 3 rows of 5000 four-byte pixels: 60000 bytes, not a multiple of 4096.
  const int rows = 3, per_row = 5000;
  std::string data;
  for (int k = 0; k < rows * per_row; ++k) {
    // The multiplier is odd, so no two pixels share a value modulo 2^32, and a chunk that is
    // swapped, repeated or shifted shows up. The 60000 bytes make 14 full blocks of 4096 and a
    // rest of 2656.
    const std::uint32_t v = static_cast<std::uint32_t>(k) * 2654435761u;
    data += bytes({static_cast<int>(v >> 24), static_cast<int>(v >> 16 & 0xFF),
                   static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)});
  }
  temp_dir dir;
  img_ptr img = make_img();
  const std::string header = smv_header(
      "BYTE_ORDER=big_endian;\nTYPE=unsigned_long;\nSIZE1=5000;\nSIZE2=3;\n", "1024", 1024);
  ASSERT_EQ(read_smv(dir, img.get(), header + data), IMG_OK);
  // The extents are asserted before the loop, which indexes the buffer by the expected count.
  ASSERT_EQ(img->size[0], rows);
  ASSERT_EQ(img->size[1], per_row);
  for (int k = 0; k < rows * per_row; ++k) {
    const std::uint32_t v = static_cast<std::uint32_t>(k) * 2654435761u;
    ASSERT_EQ(img->image[k], static_cast<std::int32_t>(v)) << k;
  }
}

TEST(SmvRead, HeaderQuirks) {
  // There is no SIZE2 here, so these headers describe a single row of two one-byte pixels.
  const std::string data_keys = "BYTE_ORDER=little_endian;\nTYPE=unsigned_char;\nSIZE1=2;\n";
  struct row {
    const char* name;
    std::string header;  // without the two data bytes that follow
    int code;
    // Tags are checked after failed reads as well: pairs parsed before the fault stay in the
    // object, while those behind it are absent.
    std::vector<std::pair<const char*, const char*>> tags;  // null text: absent
  };
  // Several rows hinge on order. PIXEL SIZE=9 is overwritten because the tag derived from
  // PIXEL_SIZE is stored later under that name. In NOTE=ab}cd the brace ends the header before the
  // semicolon, so NOTE is not stored and SIZE1=99 is not seen. Derived numbers are written anew,
  // so 0.10240 becomes 0.1024 and the absent beam keys give "0 0". HEADER_BYTES=0.9 counts as
  // below one and is a format error, while a claim too large for the file is reported as a short
  // file.
  const row rows[] = {
      {"spaces around key, equals and semicolon",
       padded("{\n  HEADER_BYTES =  512 ;\n  BYTE_ORDER\t =  little_endian  ;\n"
              "TYPE=unsigned_char;\nSIZE1=2;\n}"),
       IMG_OK, {{"HEADER_BYTES", "512"}, {"BYTE_ORDER", "little_endian"}}},
      {"carriage returns are dropped wherever they stand",
       padded("{\r\nHEADER_BYTES=512;\r\nBYTE_ORDER=little_endian;\r\n"
              "TYPE\r=unsigned_char;\r\nSIZE1=2;\r\nDATE=Mon Jan  1\r;\r\n}"),
       IMG_OK,
       {{"HEADER_BYTES", "512"}, {"TYPE", "unsigned_char"}, {"SIZE1", "2"}, {"DATE", "Mon Jan  1"}}},
      {"a key with a space, then the same value under another spelling",
       smv_header(data_keys + "PIXEL SIZE=9;\nPIXEL_SIZE=0.1;\n"), IMG_OK,
       {{"PIXEL SIZE", "0.1"}, {"PIXEL_SIZE", "0.1"}}},
      {"the value starts after the last equals sign",
       smv_header(data_keys + "NOTE = a = b ;\n"), IMG_OK, {{"NOTE", "b"}}},
      {"no semicolon stores nothing; text after it is ignored",
       smv_header(data_keys + "FOO=bar\nBAZ=1; QUX=2;\n"), IMG_OK,
       {{"FOO", nullptr}, {"BAZ", "1"}, {"QUX", nullptr}}},
      {"a closing brace inside a value ends the header",
       smv_header(data_keys + "NOTE=ab}cd;\nSIZE1=99;\n"), IMG_OK,
       {{"NOTE", nullptr}, {"SIZE1", "2"}}},
      {"bytes before the opening brace are skipped",
       padded("junk\n{\nHEADER_BYTES=512;\n" + data_keys + "}"),
       IMG_OK, {{"HEADER_BYTES", "512"}}},
      {"derived tags", smv_header(data_keys + "PIXEL_SIZE=0.10240;\nOSC_RANGE=1.0;\n"
                                  "TIME= 30.5 s;\nTWOTHETA=-2;\nBEAM_CENTER_X=105.5;\n"
                                  "BEAM_CENTER_Y=106.25;\nAXIS=phi;\n"),
       IMG_OK,
       {{"PIXEL SIZE", "0.1024"}, {"OSCILLATION RANGE", "1"}, {"EXPOSURE TIME", "30.5"},
        {"TWO THETA", "-2"}, {"BEAM CENTRE", "105.5 106.25"}, {"OSCILLATION AXIS", "PHI"},
        {"DETECTOR", nullptr}}},
      {"derived tags of absent keys", smv_header(data_keys), IMG_OK,
       {{"PIXEL SIZE", "0"}, {"BEAM CENTRE", "0 0"}, {"OSCILLATION AXIS", nullptr}}},
      {"first pair not HEADER_BYTES", "{\nDIM=2;\nHEADER_BYTES=512;\n}", IMG_FORMAT_ERROR,
       {{"DIM", "2"}, {"HEADER_BYTES", nullptr}}},
      {"no opening brace", "HEADER_BYTES=512;\n}", IMG_FORMAT_ERROR, {}},
      {"no closing brace", "{\nHEADER_BYTES=512;\nSIZE1=2;\n", IMG_FORMAT_ERROR,
       {{"SIZE1", "2"}}},
      {"empty file", "", IMG_FORMAT_ERROR, {}},
      {"HEADER_BYTES zero", smv_header(data_keys, "0"), IMG_FORMAT_ERROR, {}},
      {"HEADER_BYTES negative", smv_header(data_keys, " -512"), IMG_FORMAT_ERROR, {}},
      {"HEADER_BYTES below one", "{\nHEADER_BYTES=0.9;\n}", IMG_FORMAT_ERROR, {}},
      {"HEADER_BYTES not a number", "{\nHEADER_BYTES=abc;\n}", IMG_FORMAT_ERROR, {}},
      {"HEADER_BYTES beyond the file", smv_header(data_keys, "2000000000"),
       IMG_FILE_SHORT, {}},
      {"HEADER_BYTES beyond any file", smv_header(data_keys, "1e300"),
       IMG_FILE_SHORT, {}},
      {"BYTE_ORDER missing", smv_header("TYPE=unsigned_char;\nSIZE1=2;\n"), IMG_FORMAT_ERROR,
       {}},
      {"TYPE missing", smv_header("BYTE_ORDER=little_endian;\nSIZE1=2;\n"), IMG_FORMAT_ERROR,
       {}},
      {"SIZE1 negative",
       smv_header("BYTE_ORDER=little_endian;\nTYPE=unsigned_char;\nSIZE1=-2;\n"),
       IMG_FORMAT_ERROR, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    img_ptr img = make_img();
    // The two data bytes follow each header, so even the row named "empty file" reads a file
    // holding the bytes 7 and 9.
    EXPECT_EQ(read_smv(dir, img.get(), r.header + bytes({7, 9})), r.code);
    for (const auto& [name, text] : r.tags) {
      SCOPED_TRACE(name);
      if (text) {
        ASSERT_NE(img_get_field(img.get(), name), nullptr);
        EXPECT_STREQ(img_get_field(img.get(), name), text);
      } else {
        EXPECT_EQ(img_get_field(img.get(), name), nullptr);
      }
    }
    // Pixels are compared for accepted files; they prove that the quirk did not move the start of
    // the data.
    if (r.code == IMG_OK) {
      EXPECT_EQ(pixels_of(img.get()), (std::vector<int>{7, 9}));
    }
  }
}

TEST(SmvRead, LongAxisAndLongLinesAreKeptWhole) {
  // 100 characters exceed what the derived axis tag holds: OSCILLATION AXIS comes back in capitals
  // and cut to 63, while the 1000 characters of NOTE return in full.
  const std::string axis(100, 'k');
  const std::string note(1000, 'n');
  temp_dir dir;
  img_ptr img = make_img();
  // Axis and note alone take 1100 bytes, so the header claims 2048 and is padded to match.
  const std::string header =
      smv_header("BYTE_ORDER=l;\nTYPE=unsigned_char;\nSIZE1=1;\nAXIS=" + axis + ";\nNOTE=" +
                     note + ";\n",
                 "2048", 2048);
  ASSERT_EQ(read_smv(dir, img.get(), header + "x"), IMG_OK);
  EXPECT_EQ(img_get_field(img.get(), "OSCILLATION AXIS"), std::string(63, 'K'));
  EXPECT_EQ(img_get_field(img.get(), "NOTE"), note);
}

TEST(SmvRead, DetectorFromTheHeaderSizes) {
  // The header step sets DETECTOR before any pixel is read, so a file
  // without data still shows it (and fails with 8).
  struct row {
    const char* sizes;
    const char* detector;
  };
  // Both extents must match for a detector name, as the 2304 x 1152 row shows. The fraction in
  // 1152.9 is dropped before the comparison, so it still counts as 1152.
  const row rows[] = {
      {"SIZE1=1152;\nSIZE2=1152.9;\n", "ADSC QUANTUM1"},
      {"SIZE1=2304;\nSIZE2=2304;\n", "ADSC QUANTUM4"},
      {"SIZE1=2304;\nSIZE2=1152;\n", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.sizes);
    temp_dir dir;
    img_ptr img = make_img();
    const std::string header =
        smv_header(std::string("BYTE_ORDER=l;\nTYPE=unsigned_short;\n") + r.sizes);
    // The file ends with its 512-byte header, so the read fails for want of pixels, yet the tag
    // set earlier remains.
    EXPECT_EQ(read_smv(dir, img.get(), header), IMG_FILE_SHORT);
    const char* detector = img_get_field(img.get(), "DETECTOR");
    if (r.detector) {
      EXPECT_STREQ(detector, r.detector);
    } else {
      EXPECT_EQ(detector, nullptr);
    }
  }
}

TEST(SmvRead, ExtentsFromSize1AndSize2) {
  // One byte per pixel keeps the number of data bytes equal to the number of pixels in each block
  // below.
  const std::string keys = "BYTE_ORDER=l;\nTYPE=unsigned_char;\n";
  temp_dir dir;
  {
    SCOPED_TRACE("SIZE1 only: one row");
    img_ptr img = make_img();
    ASSERT_EQ(read_smv(dir, img.get(), smv_header(keys + "SIZE1=4;\n") + bytes({1, 2, 3, 4})),
              IMG_OK);
    EXPECT_EQ(img->size[0], 1);
    EXPECT_EQ(img->size[1], 4);
    EXPECT_EQ(pixels_of(img.get()), (std::vector<int>{1, 2, 3, 4}));
  }
  {
    SCOPED_TRACE("SIZE2 only: no pixels, nothing read");
    img_ptr img = make_img();
    // A missing SIZE1 counts as 0, which makes the image 4 x 0. It needs no data, so a file that
    // ends with its header is accepted here.
    ASSERT_EQ(read_smv(dir, img.get(), smv_header(keys + "SIZE2=4;\n")), IMG_OK);
    EXPECT_EQ(img->size[0], 4);
    EXPECT_EQ(img->size[1], 0);
    EXPECT_EQ(img->image, nullptr);
  }
  {
    SCOPED_TRACE("rows are the first index");
    img_ptr img = make_img();
    ASSERT_EQ(read_smv(dir, img.get(),
                       smv_header(keys + "SIZE1=3;\nSIZE2=2;\n") + bytes({1, 2, 3, 4, 5, 6})),
              IMG_OK);
    EXPECT_EQ(img->size[0], 2);
    EXPECT_EQ(img->size[1], 3);
    // With rows of three, (1, 0) is index 3, the fourth byte of the data. Were the two extents
    // swapped, it would be the third.
    EXPECT_EQ(img_get_pixel(img.get(), 1, 0), 4);
  }
}

TEST(SmvRead, DataLengthAgainstTheClaimedSize) {
  const std::string header =
      smv_header("BYTE_ORDER=b;\nTYPE=unsigned_short;\nSIZE1=3;\nSIZE2=2;\n");
  // Six big-endian pixels in twelve bytes, exactly what 3 x 2 two-byte pixels need. The cases
  // below add to that length or take one byte away.
  const std::string data = bytes({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6});
  temp_dir dir;
  {
    img_ptr img = make_img();
    // Bytes behind the last pixel are ignored: the header decides how much is read.
    EXPECT_EQ(read_smv(dir, img.get(), header + data + "trailing bytes"), IMG_OK);
    EXPECT_EQ(pixels_of(img.get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  }
  {
    img_ptr img = make_img();
    // A single missing byte is enough to fail; the last pixel is not filled in.
    EXPECT_EQ(read_smv(dir, img.get(), header + data.substr(0, data.size() - 1)),
              IMG_FILE_SHORT);
  }
  {
    SCOPED_TRACE("a closing brace past HEADER_BYTES: the data follow it");
    img_ptr img = make_img();
    // Ten bytes end in the middle of the first pair, so HEADER_BYTES cannot be where the pixels
    // start. In the padded headers the brace comes earlier and HEADER_BYTES decides; the data thus
    // begin at the later of the two places.
    const std::string short_header =
        "{\nHEADER_BYTES=10;\nBYTE_ORDER=b;\nTYPE=unsigned_short;\nSIZE1=3;\nSIZE2=2;\n}";
    EXPECT_EQ(read_smv(dir, img.get(), short_header + data), IMG_OK);
    EXPECT_EQ(pixels_of(img.get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  }
}

TEST(SmvRead, HugeClaimsOnSmallFilesFailBeforeAllocating) {
  struct row {
    const char* sizes;
    const char* type;
    int code;
  };
  // 46000 * 46000 is 2116000000, just below the int limit, so a check of the pixel count alone
  // would pass it and the file length has to stop it. In the third row the product times four is
  // about 1.8e19, beyond a signed 64-bit number, and must still compare as too long. 1e300 is no
  // valid extent at all and fails as a format error.
  const row rows[] = {
      {"SIZE1=100000;\nSIZE2=100000;\n", "unsigned_long", IMG_FILE_SHORT},  // 40 GB
      {"SIZE1=46000;\nSIZE2=46000;\n", "unsigned_long", IMG_FILE_SHORT},    // 8.5 GB, int-sized
      {"SIZE1=2147483647;\nSIZE2=2147483647;\n", "unsigned_long", IMG_FILE_SHORT},
      {"SIZE1=1e300;\nSIZE2=1;\n", "unsigned_char", IMG_FORMAT_ERROR},  // beyond int
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.sizes);
    temp_dir dir;
    img_ptr img = make_img();
    const std::string header =
        smv_header(std::string("BYTE_ORDER=l;\nTYPE=") + r.type + ";\n" + r.sizes);
    EXPECT_EQ(read_smv(dir, img.get(), header + std::string(500, 'x')), r.code);
    // No buffer may remain after the refusal, whichever check caught the claim.
    EXPECT_EQ(img->image, nullptr);
  }
}

TEST(SmvRead, ClaimBeyondIntOnALargeSparseFileIsAFormatError) {
  // 50000 x 50000 one-byte pixels fit in this 2.6 GB sparse file but cannot
  // be counted in an int.
  temp_dir dir;
  const std::string path = dir.file("sparse.img");
  // 50000 * 50000 is 2500000000, above the int limit of 2147483647. With the 512 header bytes it
  // stays below the file's 2600000000, so the length check passes and the count check must refuse.
  write_file(path, smv_header("BYTE_ORDER=l;\nTYPE=unsigned_char;\nSIZE1=50000;\nSIZE2=50000;\n"));
  std::error_code error;
  // Growing the file this way adds a hole that reads as zeros, without writing gigabytes where the
  // file system supports it. The overload with an error code does not throw, so a refusal leads to
  // a skip.
  std::filesystem::resize_file(path, 2600000000ull, error);
  if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
  img_ptr img = make_img();
  EXPECT_EQ(img_read_smv(img.get(), path.c_str()), IMG_FORMAT_ERROR);
  EXPECT_EQ(img->image, nullptr);
}

TEST(SmvRead, MissingObjectOrFile) {
  temp_dir dir;
  img_ptr img = make_img();
  // The direct reader tells a missing object from a file that cannot be opened, where img_read
  // returns 1 for both.
  EXPECT_EQ(img_read_smv(nullptr, dir.file("a.img").c_str()), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_read_smv(img.get(), dir.file("missing.img").c_str()), IMG_CANNOT_OPEN);
}

TEST(ImgReadSmv, ClearsTheObjectAndAcceptsAnSmvFile) {
  temp_dir dir;
  const std::string path = dir.file("frame.img");
  write_file(path, smv_header("BYTE_ORDER=l;\nTYPE=unsigned_char;\nSIZE1=2;\n") + "\x05\x06");
  img_ptr img = make_img();
  // The object starts with a foreign tag and 49 pixels. After img_read neither may remain, or data
  // of an earlier frame would mix with the new one.
  ASSERT_EQ(img_set_field(img.get(), "LEFT_OVER", "1"), IMG_OK);
  ASSERT_EQ(img_set_dimensions(img.get(), 7, 7), IMG_OK);
  ASSERT_EQ(img_read(img.get(), path.c_str()), 0);
  EXPECT_EQ(img_get_field(img.get(), "LEFT_OVER"), nullptr);
  EXPECT_EQ(pixels_of(img.get()), (std::vector<int>{5, 6}));
}

// ---- writer ----

TEST(SmvWrite, HeaderBytesForALargeDetectorImage) {
  temp_dir dir;
  img_ptr img = make_img();
  ASSERT_EQ(img_set_dimensions(img.get(), 2304, 2304), IMG_OK);
  // A new buffer's contents are not relied on; the fill gives each pixel a defined value before it
  // is written out.
  std::fill(img->image, img->image + 2304 * 2304, 1);
  // Inserted out of table order, plus tags the writer never copies.
  ASSERT_EQ(img_set_field(img.get(), "DISTANCE", "150.000"), IMG_OK);
  ASSERT_EQ(img_set_field(img.get(), "PIXEL SIZE", "0.0816"), IMG_OK);
  ASSERT_EQ(img_set_field(img.get(), "PIXEL_SIZE", "0.0816"), IMG_OK);
  // The stored 1024 must not reach the file: the writer works out HEADER_BYTES itself, 512 here.
  // PIXEL SIZE with a space is left out as well, so the value appears once, under PIXEL_SIZE.
  ASSERT_EQ(img_set_field(img.get(), "HEADER_BYTES", "1024"), IMG_OK);
  const std::string path = dir.file("out.img");
  ASSERT_EQ(img_write_smv(img.get(), path.c_str(), 16), IMG_OK);

  // The number after HEADER_BYTES is padded to five characters, so its line has the same length
  // for 512 and 1024. PIXEL_SIZE precedes DISTANCE although it was stored later: the writer's
  // table sets the order, not the object. Spaces fill the rest after the form feed.
  std::string expected = std::string("{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=") +
                         host_order_word() +
                         ";\nTYPE=unsigned_short;\nSIZE1=2304;\nSIZE2=2304;\n"
                         "PIXEL_SIZE=0.0816;\nDISTANCE=150.000;\n}\f";
  expected.resize(512, ' ');
  const std::string file = read_file(path);
  ASSERT_EQ(file.size(), 512u + 2304u * 2304u * 2u);
  EXPECT_EQ(file.substr(0, 512), expected);
}

TEST(SmvWrite, HeaderLengthRoundsUpTo512) {
  struct row {
    std::size_t table_line_bytes;  // 0: no table tag at all
    std::size_t header_bytes;
  };
  // The rows fit 128 bytes plus the table lines, rounded up to a multiple of 512. 384 + 128 is
  // exactly 512 and needs no more; 385 gives 513 and so 1024. The same step comes again at 896 and
  // 897.
  const row rows[] = {{0, 512}, {384, 512}, {385, 1024}, {896, 1024}, {897, 1536}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.table_line_bytes);
    temp_dir dir;
    img_ptr img = make_img();
    ASSERT_EQ(img_set_dimensions(img.get(), 1, 1), IMG_OK);
    // Neither byte of 0x0102 is a space (0x20), so the search at the end of the loop can find
    // where the padding stops.
    img->image[0] = 0x0102;
    // A tag outside the table is not written, and its 900 characters must not count towards the
    // header length either.
    ASSERT_EQ(img_set_field(img.get(), "UNLISTED", std::string(900, 'u').c_str()), IMG_OK);
    if (r.table_line_bytes > 0) {
      // "DATE=" + text + ";\n": 4 + text + 3 bytes.
      const std::string date(r.table_line_bytes - 7, 'd');
      ASSERT_EQ(img_set_field(img.get(), "DATE", date.c_str()), IMG_OK);
    }
    const std::string path = dir.file("out.img");
    ASSERT_EQ(img_write_smv(img.get(), path.c_str(), 16), IMG_OK);
    const std::string file = read_file(path);
    // The file is the header and the one two-byte pixel, nothing after it.
    ASSERT_EQ(file.size(), r.header_bytes + 2);
    char line[32];
    std::snprintf(line, sizeof line, "HEADER_BYTES=%5zu;", r.header_bytes);
    // Offset 2 skips the opening brace and its newline, so this also checks that HEADER_BYTES is
    // the first pair, which the reader insists on.
    EXPECT_EQ(file.substr(2, std::strlen(line)), line);
    EXPECT_EQ(file.find("UNLISTED"), std::string::npos);
    const std::size_t brace = file.find("}\f");
    ASSERT_NE(brace, std::string::npos);
    // The first byte after the form feed that is not a space must be the pixel, which proves that
    // spaces fill the gap up to the claimed length.
    EXPECT_EQ(file.find_first_not_of(' ', brace + 2), r.header_bytes);
  }
}

TEST(SmvWrite, ClampsToThePixelWidth) {
  // The values sit on both sides of each limit: 65535 is the largest that fits two bytes and 65536
  // the first that does not, and the two ends of int test the extremes.
  const std::vector<int> values = {-5, 0, 1, 65535, 65536, 70000, INT_MAX, INT_MIN};
  struct row {
    unsigned bits;
    std::size_t width;
    std::vector<std::uint32_t> expected;
  };
  // A depth of 8 still writes two-byte pixels with the 16-bit limit. At 32 bits no int is too
  // large, so 65536 and INT_MAX pass unchanged and just the negative values are raised to 0.
  const row rows[] = {
      {16, 2, {0, 0, 1, 65535, 65535, 65535, 65535, 0}},
      {8, 2, {0, 0, 1, 65535, 65535, 65535, 65535, 0}},
      {32, 4, {0, 0, 1, 65535, 65536, 70000, 2147483647u, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.bits);
    temp_dir dir;
    img_ptr img = make_img();
    ASSERT_EQ(img_set_dimensions(img.get(), 2, 4), IMG_OK);
    std::copy(values.begin(), values.end(), img->image);
    const std::string path = dir.file("out.img");
    ASSERT_EQ(img_write_smv(img.get(), path.c_str(), r.bits), IMG_OK);
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), 512 + values.size() * r.width);
    // The header must name the type that matches the width written, or a reader would split the
    // data wrongly.
    EXPECT_NE(file.find(r.width == 4 ? "TYPE=unsigned_long;" : "TYPE=unsigned_short;"),
              std::string::npos);
    const bool little = std::strcmp(host_order_word(), "little_endian") == 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
      std::uint32_t v = 0;
      for (std::size_t b = 0; b < r.width; ++b) {
        // Rebuilds the number from its most significant byte down, which lies last on a
        // little-endian host. For pixel 3 at two bytes, b = 0 reads byte 512 + 6 + 1 = 519 there
        // and byte 518 on a big-endian host.
        const std::size_t at = 512 + k * r.width + (little ? r.width - 1 - b : b);
        v = v << 8 | static_cast<unsigned char>(file[at]);
      }
      EXPECT_EQ(v, r.expected[k]) << "pixel " << k;
    }
  }
}

TEST(SmvWrite, RoundTripKeepsExtentsPixelsAndTableTags) {
  const unsigned depths[] = {16, 32};
  for (unsigned bits : depths) {
    SCOPED_TRACE(bits);
    temp_dir dir;
    img_ptr img = make_img();
    // 3 rows of 1500: the pixels span several 4096-byte blocks.
    ASSERT_EQ(img_set_dimensions(img.get(), 3, 1500), IMG_OK);
    // The values stay within 0 to 65535, so 16 bits need no clamping and both depths must give
    // back the same pixels. They are all different because 7919 is odd and 4500 is less than
    // 65536.
    for (int k = 0; k < 4500; ++k) img->image[k] = (k * 7919) % 65536;
    ASSERT_EQ(img_set_field(img.get(), "WAVELENGTH", "0.979500"), IMG_OK);
    ASSERT_EQ(img_set_field(img.get(), "DATE", "Tue Mar  4 10:11:12 2003"), IMG_OK);
    ASSERT_EQ(img_set_field(img.get(), "AXIS", "phi"), IMG_OK);
    // The X key is left out on purpose of the last check: on reading back, the derived BEAM CENTRE
    // takes 0 for it and becomes "0 94.2".
    ASSERT_EQ(img_set_field(img.get(), "BEAM_CENTER_Y", "94.2"), IMG_OK);
    const std::string path = dir.file("out.img");
    ASSERT_EQ(img_write_smv(img.get(), path.c_str(), bits), IMG_OK);

    img_ptr back = make_img();
    ASSERT_EQ(img_read(back.get(), path.c_str()), 0);
    EXPECT_EQ(back->size[0], 3);
    EXPECT_EQ(back->size[1], 1500);
    EXPECT_EQ(pixels_of(back.get()), pixels_of(img.get()));
    // Table tags return as the same text, not as numbers formatted again, so the trailing zeros of
    // 0.979500 survive.
    for (const char* name : {"WAVELENGTH", "DATE", "AXIS", "BEAM_CENTER_Y"}) {
      SCOPED_TRACE(name);
      ASSERT_NE(img_get_field(back.get(), name), nullptr);
      EXPECT_STREQ(img_get_field(back.get(), name), img_get_field(img.get(), name));
    }
    EXPECT_STREQ(img_get_field(back.get(), "BEAM CENTRE"), "0 94.2");
  }
}

TEST(SmvWrite, Failures) {
  temp_dir dir;
  img_ptr img = make_img();
  ASSERT_EQ(img_set_dimensions(img.get(), 64, 64), IMG_OK);
  EXPECT_EQ(img_write_smv(nullptr, dir.file("a.img").c_str(), 16), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_write_smv(img.get(), dir.file("no/such/dir/a.img").c_str(), 16),
            IMG_CANNOT_OPEN);
  // /dev/full opens normally but fails each write as if the disk were full, so the code must be a
  // write error and not IMG_CANNOT_OPEN. The device does not exist on every system, hence the
  // check.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(img_write_smv(img.get(), "/dev/full", 16), IMG_WRITE_ERROR);
  }
}

}  // namespace

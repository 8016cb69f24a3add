// CBF reading: byte-offset decoding compared with CBFlib, an independent
// decoder, on generated files of every element type and byte order; the
// geometry against the SMV file of the same pattern with an off-centre
// beam; the real Pilatus frame; hostile files, each failing with its reason.

#include <gtest/gtest.h>

extern "C" {
#include <cbf.h>
}

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "file_bytes.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "temp_dir.h"

namespace {

std::vector<int> pixels_of(const img_object* img) {
  if (!img->image) return {};
  return std::vector<int>(img->image, img->image + img->size[0] * img->size[1]);
}

// CBFlib's reading of a file (digest checked): the values in stream order.
struct cbflib_frame {
  bool ok = false;
  std::size_t fast = 0;
  std::size_t slow = 0;
  std::vector<int> values;
};

cbflib_frame read_with_cbflib(const std::string& path) {
  cbflib_frame frame;
  cbf_handle handle = nullptr;
  if (cbf_make_handle(&handle) != 0) return frame;
  // CBFlib owns the stream from here and closes it with the handle.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  unsigned int compression = 0;
  int id = 0, is_signed = 0, is_unsigned = 0, lowest = 0, highest = 0;
  std::size_t element_size = 0, count = 0, middle = 0, padding = 0, got = 0;
  const char* byte_order = nullptr;
  if (file && cbf_read_file(handle, file, MSG_DIGEST) == 0 &&
      cbf_find_category(handle, "array_data") == 0 && cbf_find_column(handle, "data") == 0 &&
      cbf_get_integerarrayparameters_wdims(handle, &compression, &id, &element_size, &is_signed,
                                           &is_unsigned, &count, &lowest, &highest, &byte_order,
                                           &frame.fast, &middle, &frame.slow, &padding) == 0) {
    // A two-dimensional array gives its second extent as the middle one.
    if (frame.slow <= 1) frame.slow = middle;
    // CBFlib's byte-offset decoder stores past the last element: room for
    // as many values as the longest stream of `count` elements holds bytes.
    frame.values.resize(15 * count + 64);
    frame.ok = cbf_get_integerarray(handle, &id, frame.values.data(), sizeof(int), 1, count,
                                    &got) == 0 &&
               got == count;
    frame.values.resize(count);
  }
  cbf_free_handle(handle);
  return frame;
}

// A small pattern with saturated spots, module gaps (the fast extent passes
// one module) and bad pixels.
diffgen::image masked_pattern(diffgen::pattern& p) {
  p.nslow = 40;
  p.nfast = 520;
  p.pixel_size = 0.172;
  p.distance = 250.0;
  p.max_spots = 30;
  p.saturated_spots = 2;
  diffgen::image img = diffgen::make_pattern(p);
  diffgen::lay_module_gaps(img);
  diffgen::lay_bad_pixels(img, 25, p.seed);
  return img;
}

// Values whose deltas need every escape width, at each width's edges.
const std::vector<std::int32_t> escape_edges = {
    0,       127,     0,       -127,    1,        -127,      // 8-bit deltas
    1,       -32766,  1,       32768,   0,        -32768,    // 16-bit, and -32768 needs 32 bits
    0,       INT_MAX, -1,      INT_MIN, INT_MAX,  INT_MIN,   // 32-bit edges and 64-bit deltas
    -2,      -1,      1000000, 0};

struct layout_case {
  const char* name;
  diffgen::cbf_layout layout;
  bool with_edges;  // the 32-bit escape edges fit this element type
};

const layout_case layouts[] = {
    {"signed 32-bit little-endian", {4, true, false}, true},
    {"signed 32-bit big-endian", {4, true, true}, true},
    {"unsigned 32-bit little-endian", {4, false, false}, false},
    {"signed 16-bit little-endian", {2, true, false}, false},
    {"unsigned 16-bit big-endian", {2, false, true}, false},
};

TEST(CbfReader, DecodesLikeCbflibForEveryElementTypeAndByteOrder) {
  temp_dir dir;
  const std::vector<std::uint8_t> packed = diffgen::byte_offset_pack(escape_edges, false);
  const std::string escapes(packed.begin(), packed.end());
  ASSERT_NE(escapes.find(std::string("\x80\x00\x80\x00\x00\x00\x80", 7)), std::string::npos)
      << "the edge values need a 64-bit delta";
  for (const layout_case& c : layouts) {
    SCOPED_TRACE(c.name);
    diffgen::pattern p;
    diffgen::image img = masked_pattern(p);
    if (c.with_edges) std::copy(escape_edges.begin(), escape_edges.end(), img.pixels.begin());
    const std::string path = dir.file("frame.cbf");
    ASSERT_TRUE(diffgen::write_cbf(path, img, p, c.layout));
    // CBFlib misreads the multi-byte deltas of big-endian sections, so the
    // values it reads from the little-endian twin are the reference.
    diffgen::cbf_layout twin = c.layout;
    twin.big_endian = false;
    const std::string twin_path = dir.file("twin.cbf");
    ASSERT_TRUE(diffgen::write_cbf(twin_path, img, p, twin));

    const cbflib_frame expected = read_with_cbflib(twin_path);
    ASSERT_TRUE(expected.ok);
    const img_ptr read = make_img();
    ASSERT_EQ(img_read(read.get(), path.c_str()), 0) << img_error(read.get());
    EXPECT_EQ(read->size[0], static_cast<int>(expected.slow));
    EXPECT_EQ(read->size[1], static_cast<int>(expected.fast));
    ASSERT_EQ(pixels_of(read.get()), expected.values);

    // Negative values are masked, and only they.
    ASSERT_EQ(read->mask != nullptr, c.layout.is_signed);
    if (read->mask) {
      for (std::size_t k = 0; k < expected.values.size(); ++k) {
        ASSERT_EQ(read->mask[k] != 0, expected.values[k] < 0) << "pixel " << k;
      }
    }
  }
}

TEST(CbfReader, GapsAndBadPixelsKeepTheirValuesAndAreMasked) {
  temp_dir dir;
  diffgen::pattern p;
  const diffgen::image img = masked_pattern(p);
  const std::string path = dir.file("frame.cbf");
  ASSERT_TRUE(diffgen::write_cbf(path, img, p, diffgen::cbf_layout{}));
  const img_ptr read = make_img();
  ASSERT_EQ(img_read(read.get(), path.c_str()), 0) << img_error(read.get());
  ASSERT_NE(read->mask, nullptr);
  // Row 0: pixels 487 .. 493 are the gap between the first two modules.
  EXPECT_EQ(img_get_pixel(read.get(), 0, 486) >= 0 || img_get_pixel(read.get(), 0, 486) == -2, true);
  for (int j = 487; j < 494; ++j) {
    EXPECT_EQ(img_get_pixel(read.get(), 0, j), -1);
    EXPECT_NE(read->mask[j], 0);
  }
  const std::vector<int> pixels = pixels_of(read.get());
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), -2), 25);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), -1), 40 * 7);
  EXPECT_STREQ(img_get_field(read.get(), "N_excluded_pixels"), "25");
}

// The same pattern as SMV and as CBF, beam off centre and not on the
// diagonal: the same pixels and the same geometry under the same keys, and
// the beamstop's shadow at the beam position read from the CBF header.
TEST(CbfReader, GeometryMatchesTheSmvOfTheSamePattern) {
  temp_dir dir;
  diffgen::pattern p;
  p.nslow = 300;
  p.nfast = 200;
  p.pixel_size = 0.172;
  p.beam_x = 120 * 0.172;  // slow pixel 120
  p.beam_y = 37 * 0.172;   // fast pixel 37
  p.osc_start = 12.5;
  p.osc_range = 0.25;
  p.wavelength = 0.9793;
  p.distance = 187.3;
  const diffgen::image img = diffgen::make_pattern(p);
  const std::string smv = dir.file("frame.img");
  const std::string cbf = dir.file("frame.cbf");
  ASSERT_TRUE(diffgen::write_smv(smv, img, p, diffgen::smv_layout{}));
  ASSERT_TRUE(diffgen::write_cbf(cbf, img, p, diffgen::cbf_layout{}));
  const img_ptr from_smv = make_img();
  const img_ptr from_cbf = make_img();
  ASSERT_EQ(img_read(from_smv.get(), smv.c_str()), 0);
  ASSERT_EQ(img_read(from_cbf.get(), cbf.c_str()), 0) << img_error(from_cbf.get());
  EXPECT_EQ(pixels_of(from_cbf.get()), pixels_of(from_smv.get()));
  EXPECT_EQ(from_cbf->size[0], 300);
  for (const char* key : {"PIXEL_SIZE", "DISTANCE", "WAVELENGTH", "BEAM_CENTER_X",
                          "BEAM_CENTER_Y", "OSC_START", "OSC_RANGE"}) {
    SCOPED_TRACE(key);
    ASSERT_NE(img_get_field(from_cbf.get(), key), nullptr);
    EXPECT_EQ(img_get_number(from_cbf.get(), key), img_get_number(from_smv.get(), key));
  }
  EXPECT_EQ(img_get_number(from_cbf.get(), "COUNT_CUTOFF"), 65535.0);

  const double pixel = img_get_number(from_cbf.get(), "PIXEL_SIZE");
  const int beam_i = static_cast<int>(img_get_number(from_cbf.get(), "BEAM_CENTER_X") / pixel);
  const int beam_j = static_cast<int>(img_get_number(from_cbf.get(), "BEAM_CENTER_Y") / pixel);
  EXPECT_EQ(beam_i, 120);
  EXPECT_EQ(beam_j, 37);
  const auto shadow = [&](int i, int j) {  // mean over a 5 x 5 window
    long sum = 0;
    for (int di = -2; di <= 2; ++di) {
      for (int dj = -2; dj <= 2; ++dj) sum += img_get_pixel(from_cbf.get(), i + di, j + dj);
    }
    return sum / 25.0;
  };
  EXPECT_LT(shadow(beam_i, beam_j), 10.0);
  EXPECT_GT(shadow(beam_j, beam_i), 20.0);  // the transposed position is open
}

TEST(CbfReader, RealPilatusFrame) {
  const std::string path =
      std::string(TAVRIK_REAL_DATA_DIR) + "/pilatus6m_x06sa_run2_1_00148.cbf";
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "real detector frames are not at " << TAVRIK_REAL_DATA_DIR
                 << " (the shared data folder beside the repository)";
  }
  const img_ptr img = make_img();
  ASSERT_EQ(img_read(img.get(), path.c_str()), 0) << img_error(img.get());
  EXPECT_EQ(img->size[0], 2527);
  EXPECT_EQ(img->size[1], 2463);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "PIXEL_SIZE"), 0.172);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "DISTANCE"), 300.0);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "WAVELENGTH"), 1.0332);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "BEAM_CENTER_X"), 1310.5 * 0.172);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "BEAM_CENTER_Y"), 1230.1 * 0.172);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "OSC_START"), 74.3999);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "OSC_RANGE"), 0.2);
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "COUNT_CUTOFF"), 1583782.0);
  EXPECT_STREQ(img_get_field(img.get(), "Detector"), "PILATUS 6M, 60-0001, X06SA@SLS");
  const std::vector<int> pixels = pixels_of(img.get());
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), -1), 526101);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), -2), 949);
  ASSERT_NE(img->mask, nullptr);
  EXPECT_EQ(std::count(img->mask, img->mask + pixels.size(), 1), 526101 + 949);
  EXPECT_EQ(*std::min_element(pixels.begin(), pixels.end()), -2);
}

// --- hostile files -------------------------------------------------------

// A minimal CBF around `data`: the MIME fields given, then the marker.
std::string cbf_around(const std::string& data, const std::string& fields) {
  return "###CBF: VERSION 1.5\r\n\r\ndata_x\r\n\r\n_array_data.data\r\n;\r\n"
         "--CIF-BINARY-FORMAT-SECTION--\r\n" +
         fields + "\r\n\x0c\x1a\x04\xd5" + data + "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n";
}

std::string byte_offset_fields(std::size_t size, const std::string& elements, const std::string& fast,
                               const std::string& slow) {
  return "Content-Type: application/octet-stream;\r\n     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
         "Content-Transfer-Encoding: BINARY\r\nX-Binary-Size: " +
         std::to_string(size) +
         "\r\nX-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
         "X-Binary-Number-of-Elements: " +
         elements + "\r\nX-Binary-Size-Fastest-Dimension: " + fast +
         "\r\nX-Binary-Size-Second-Dimension: " + slow + "\r\n";
}

std::string small_cbf(const std::string& data, std::size_t elements) {
  const std::string n = std::to_string(elements);
  return cbf_around(data, byte_offset_fields(data.size(), n, n, "1"));
}

// Replaces the first `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string generated_cbf(const temp_dir& dir) {
  diffgen::pattern p;
  const diffgen::image img = masked_pattern(p);
  const std::string path = dir.file("valid.cbf");
  diffgen::write_cbf(path, img, p, diffgen::cbf_layout{});
  return read_file(path);
}

// X-Binary-Size of a generated file, as written.
std::string binary_size_line(const std::string& file) {
  const std::size_t at = file.find("X-Binary-Size: ");
  return file.substr(at, file.find('\r', at) - at);
}

std::string with_flipped_data_byte(std::string file) {
  const std::size_t data = file.find("\x0c\x1a\x04\xd5") + 4;
  std::size_t k = data + 100;
  while (static_cast<unsigned char>(file[k]) == 0x80 || file[k] == 0x7f) ++k;
  file[k] = static_cast<char>(file[k] + 1);
  return file;
}

TEST(CbfReader, HostileFilesFailWithTheirReason) {
  temp_dir dir;
  const std::string valid = generated_cbf(dir);
  const std::string size_line = binary_size_line(valid);
  const std::string marker = "\x0c\x1a\x04\xd5";
  const std::string int64_min_delta = std::string("\x80\x00\x80\x00\x00\x00\x80", 7) +
                                      std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8);
  const std::string huge_delta = std::string("\x80\x00\x80\x00\x00\x00\x80", 7) +
                                 std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8);
  struct hostile {
    const char* name;
    std::string contents;
    const char* reason;  // the start of img_error
  };
  const hostile cases[] = {
      {"no binary marker", replaced(valid, marker, "XXXX"), "corrupt: no binary section"},
      {"X-Binary-Size beyond the file",
       replaced(valid, size_line, "X-Binary-Size: 99999999"),
       "truncated: X-Binary-Size claims 99999999 bytes of binary data, file holds"},
      {"element count not the dimensions",
       replaced(valid, "X-Binary-Number-of-Elements: 20800", "X-Binary-Number-of-Elements: 20801"),
       "corrupt: X-Binary-Number-of-Elements \"20801\" is not 520 x 40"},
      {"stream ends inside a 16-bit escape", small_cbf(std::string("\x05\x80\x01", 3), 2),
       "corrupt: byte-offset data end inside the 16-bit delta of element 1"},
      {"stream ends inside a 64-bit escape",
       small_cbf(std::string("\x80\x00\x80\x00\x00\x00\x80\x01\x02", 9), 1),
       "corrupt: byte-offset data end inside the 64-bit delta of element 0"},
      {"stream ends before the last element", small_cbf(std::string("\x80\x10\x00", 3), 2),
       "corrupt: byte-offset data end after 1 of 2 elements"},
      {"64-bit delta overflows", small_cbf("\xff" + int64_min_delta, 2),
       "corrupt: byte-offset delta of element 1 overflows 64 bits"},
      {"value beyond int", small_cbf(huge_delta, 1),
       "corrupt: element 0 has the value 1099511627776, outside"},
      {"MD5 mismatch", with_flipped_data_byte(valid),
       "corrupt: MD5 of the binary section does not match Content-MD5"},
      // The digest is checked beside the decoding; its mismatch is the reason.
      {"MD5 mismatch of data that end inside an escape",
       cbf_around(std::string("\x05\x80\x01", 3),
                  byte_offset_fields(3, "2", "2", "1") + "Content-MD5: AAAAAAAAAAAAAAAAAAAAAA==\r\n"),
       "corrupt: MD5 of the binary section does not match Content-MD5"},
      {"absurd dimensions",
       cbf_around("\x01", byte_offset_fields(1, "10000000000", "100000", "100000")),
       "corrupt: absurd dimensions \"100000\" x \"100000\""},
      {"more elements than bytes",
       cbf_around("\x01", byte_offset_fields(1, "2000000000", "50000", "40000")),
       "corrupt: X-Binary-Size of 1 bytes cannot hold 2000000000 elements"},
      {"packed compression", replaced(valid, "x-CBF_BYTE_OFFSET", "x-CBF_PACKED"),
       "unsupported: compression \"x-CBF_PACKED\""},
      {"no compression", replaced(valid, "conversions=\"x-CBF_BYTE_OFFSET\"", "charset=binary"),
       "unsupported: compression \"none\""},
      {"64-bit elements", replaced(valid, "signed 32-bit integer", "signed 64-bit integer"),
       "unsupported: element type \"signed 64-bit integer\""},
      {"no MIME header", replaced(valid, "--CIF-BINARY-FORMAT-SECTION--\r\n", ""),
       "corrupt: no MIME header"},
      {"cut inside the data", valid.substr(0, valid.find(marker) + 1000),
       "truncated: X-Binary-Size claims"},
  };
  for (const hostile& h : cases) {
    SCOPED_TRACE(h.name);
    const std::string path = dir.file("hostile.cbf");
    write_file(path, h.contents);
    const img_ptr img = make_img();
    EXPECT_NE(img_read(img.get(), path.c_str()), 0);
    EXPECT_EQ(std::string(img_error(img.get())).rfind(h.reason, 0), 0u)
        << "reason: " << img_error(img.get());
    EXPECT_EQ(img->mask, nullptr);
  }
}

// Each "# Key value" line becomes a tag, which costs a search of the tags
// before it: a header of 60000 such lines once took half a minute.
TEST(CbfReader, HeaderOfManyLinesKeepsAFewHundredTags) {
  temp_dir dir;
  std::string lines;
  for (int k = 0; k < 60000; ++k) lines += "# key" + std::to_string(k) + " 1\r\n";
  std::string file = small_cbf("\x05", 1);
  file.insert(file.find("_array_data.data"), lines);
  const std::string path = dir.file("many.cbf");
  write_file(path, file);
  const img_ptr img = make_img();
  ASSERT_EQ(img_read(img.get(), path.c_str()), 0) << img_error(img.get());
  EXPECT_EQ(img_get_pixel(img.get(), 0, 0), 5);
  EXPECT_NE(img_get_field(img.get(), "key255"), nullptr);
  EXPECT_EQ(img_get_field(img.get(), "key256"), nullptr);
  EXPECT_LE(img_get_tags(img.get()), 256);
}

}  // namespace

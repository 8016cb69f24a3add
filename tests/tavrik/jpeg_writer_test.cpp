// JPEG rendering: grey mapping, orientation, mark colours and the failure
// line, checked by decoding the written files with libjpeg.

#include "products/pictures/jpeg_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#include "jpeg_decode.h"
#include "products/pictures/markimage.h"
#include "temp_dir.h"
#include "file_bytes.h"

namespace {

using decoded = decoded_jpeg;

decoded decode(const std::string& path) {
  decoded out = decode_jpeg(path);
  if (!out.ok) ADD_FAILURE() << "cannot open " << path;
  return out;
}

template <typename T>
std::vector<std::vector<T>> uniform(int nx, int ny, T value) {
  return std::vector<std::vector<T>>(nx, std::vector<T>(ny, value));
}

const std::list<Kelvo::point> no_marks;

// Grey levels of uniform images, read back from the JPEG: a uniform image
// decodes to within a step or two of its grey byte.
TEST(WriteJpeg, GreyMappingOfUniformImages) {
  temp_dir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    double value;
    int lower, upper;
    int grey;
  };
  const row rows[] = {
      // trunc(255 * 500^1.25 / 1000^1.25) = 107: grey 148
      {"worked example", 500, 0, 1000, 148},
      {"at the lower bound: white", 0, 0, 1000, 255},
      {"above the upper bound: black", 2000, 0, 1000, 0},
      {"far below a negative lower bound: white", -50, -10, 10, 255},
      // sign-kept power: 127.5 * (1 -/+ 5^1.25 / 10^1.25) = 73.9 and 181.1
      {"negative value in a window around 0", -5, -10, 10, 182},
      {"positive value in a window around 0", 5, -10, 10, 74},
      {"equal bounds, value at them: white", 5, 5, 5, 255},
      {"equal bounds, value above: black", 6, 5, 5, 0},
      {"reversed bounds, value above the upper: black", 6, 9, 5, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool as_int : {true, false}) {
      SCOPED_TRACE(as_int ? "int" : "double");
      const std::string path = dir.file("grey.jpg");
      if (as_int) {
        write_jpeg(path, uniform(16, 16, static_cast<int>(r.value)), r.lower, r.upper, 100.0,
                   1.25, no_marks);
      } else {
        write_jpeg(path, uniform(16, 16, r.value), r.lower, r.upper, 100.0, 1.25, no_marks);
      }
      const decoded image = decode(path);
      ASSERT_EQ(image.width, 16);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(image.at(8, 8)[c], r.grey, 2);
    }
  }
  // A NaN signal height is white.
  const std::string path = dir.file("nan.jpg");
  write_jpeg(path, uniform(16, 16, nan), -10, 10, 100.0, 1.25, no_marks);
  EXPECT_NEAR(decode(path).at(8, 8)[0], 255, 2);
}

// The int rendering maps each value through a table of the window; the
// double rendering evaluates the power for every pixel. Both must give the
// same bytes, also for values outside the window and at the int limits.
TEST(WriteJpeg, IntTableMatchesDirectEvaluation) {
  temp_dir dir;
  struct window {
    int lower, upper;
  };
  const window windows[] = {{0, 1000}, {37, 4000}, {-10, 10}, {-300, -20}, {7, 7},
                            {1000, 0}, {0, 60000}, {INT_MIN, INT_MAX}};
  for (const window& w : windows) {
    SCOPED_TRACE(std::to_string(w.lower) + " .. " + std::to_string(w.upper));
    // Every value of the window and around it, plus the extremes.
    std::vector<int> values = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    const long long span = static_cast<long long>(w.upper) - w.lower;
    const long long step = span > 20000 || span < -20000 ? 997 : 1;
    for (long long v = static_cast<long long>(w.lower) - 50;
         v <= static_cast<long long>(w.upper) + 50 && values.size() < 70000; v += step) {
      if (v >= INT_MIN && v <= INT_MAX) values.push_back(static_cast<int>(v));
    }
    // Rows of several widths: a row is rendered several values at a time
    // and its last ones one by one.
    for (const int ny : {256, 29, 9}) {
      SCOPED_TRACE(ny);
      const int nx = static_cast<int>((values.size() + ny - 1) / ny);
      std::vector<std::vector<int>> ints(nx, std::vector<int>(ny, 0));
      std::vector<std::vector<double>> doubles(nx, std::vector<double>(ny, 0.0));
      for (std::size_t i = 0; i < values.size(); ++i) {
        ints[i / ny][i % ny] = values[i];
        doubles[i / ny][i % ny] = values[i];
      }
      write_jpeg(dir.file("int.jpg"), ints, w.lower, w.upper, 90.0, 1.25, no_marks);
      write_jpeg(dir.file("double.jpg"), doubles, w.lower, w.upper, 90.0, 1.25, no_marks);
      const std::string int_bytes = read_file(dir.file("int.jpg"));
      EXPECT_FALSE(int_bytes.empty());
      EXPECT_TRUE(int_bytes == read_file(dir.file("double.jpg")));
    }
  }
}

TEST(WriteJpeg, RowsBecomeScanlines) {
  temp_dir dir;
  // 3 rows of 5: row 1 black, row 2 black at its last value only.
  std::vector<std::vector<int>> image = {
      {0, 0, 0, 0, 0}, {900, 900, 900, 900, 900}, {0, 0, 0, 0, 900}};
  const std::string path = dir.file("rows.jpg");
  write_jpeg(path, image, 0, 100, 100.0, 1.25, no_marks);
  const decoded out = decode(path);
  ASSERT_EQ(out.width, 5);
  ASSERT_EQ(out.height, 3);
  for (int line = 0; line < 3; ++line) {
    for (int column = 0; column < 5; ++column) {
      const bool dark = image[line][column] > 100;
      EXPECT_NEAR(out.at(line, column)[0], dark ? 0 : 255, 60) << line << "," << column;
    }
  }
}

// Marks colour whole 16 x 16 blocks so that chroma subsampling keeps them
// clean; the block centres are compared with the colour table.
TEST(WriteJpeg, MarksArePaintedInListOrder) {
  temp_dir dir;
  struct block {
    std::vector<int> codes;  // painted in this order over the block
    int red, green, blue;
  };
  const block blocks[] = {
      {{-1}, 255, 0, 0},      {{-2}, 0, 255, 0},       {{-3}, 0, 0, 255},
      {{-4}, 25, 255, 25},    {{-5}, 0, 255, 255},     {{-6}, 255, 0, 255},
      {{-7}, 255, 120, 0},    {{-8}, 120, 255, 0},     {{-9}, 255, 255, 0},
      {{5}, 148, 148, 148},   {{-2, -1}, 255, 0, 0},   {{-1, -2}, 0, 255, 0},
      {{-1, 0}, 255, 0, 0},
  };
  const int count = static_cast<int>(std::size(blocks));
  std::list<Kelvo::point> marks;
  for (int b = 0; b < count; ++b) {
    for (const int code : blocks[b].codes) {
      for (int x = 0; x < 16; ++x) {
        for (int y = 16 * b; y < 16 * b + 16; ++y) marks.emplace_back(x, y, code);
      }
    }
  }
  marks.emplace_back(-1, 0, -1);   // outside: ignored
  marks.emplace_back(0, 9999, -1);
  const std::string path = dir.file("marks.jpg");
  write_jpeg(path, uniform(16, 16 * count, 500), 0, 1000, 100.0, 1.25, marks);
  const decoded out = decode(path);
  ASSERT_EQ(out.width, 16 * count);
  for (int b = 0; b < count; ++b) {
    SCOPED_TRACE(b);
    const unsigned char* pixel = out.at(8, 16 * b + 8);
    EXPECT_NEAR(pixel[0], blocks[b].red, 4);
    EXPECT_NEAR(pixel[1], blocks[b].green, 4);
    EXPECT_NEAR(pixel[2], blocks[b].blue, 4);
  }
}

// Masked pixels are painted in the one masked colour whatever their value,
// and marks still go over them.
TEST(WriteJpeg, MaskedPixelsHaveTheirOwnColourUnderTheMarks) {
  temp_dir dir;
  const int nx = 16, ny = 64;  // four 16 x 16 blocks: plain, masked, masked and marked, plain
  std::vector<std::vector<int>> image(nx, std::vector<int>(ny, 500));
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(nx) * ny, 0);
  std::list<Kelvo::point> marks;
  for (int x = 0; x < nx; ++x) {
    for (int y = 16; y < 48; ++y) {
      mask[static_cast<std::size_t>(x) * ny + y] = 1;
      image[x][y] = (x + y) % 2 == 0 ? -1 : 65535;
    }
    for (int y = 32; y < 48; ++y) marks.emplace_back(x, y, MARK_ICE_RING);
  }
  const std::string path = dir.file("masked.jpg");
  write_jpeg(path, image, 0, 1000, 100.0, 1.25, marks, mask);
  const decoded out = decode(path);
  ASSERT_EQ(out.width, ny);
  const int expected[4][3] = {{148, 148, 148}, {40, 60, 90}, {255, 0, 0}, {148, 148, 148}};
  for (int b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    const unsigned char* pixel = out.at(8, 16 * b + 8);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], expected[b][c], 4);
  }
}

TEST(WriteJpeg, QualityIsTruncated) {
  temp_dir dir;
  std::vector<std::vector<int>> image(32, std::vector<int>(32));
  for (int x = 0; x < 32; ++x) {
    for (int y = 0; y < 32; ++y) image[x][y] = (x * 37 + y * 11) % 1000;
  }
  write_jpeg(dir.file("q60.jpg"), image, 0, 1000, 60.0, 1.25, no_marks);
  write_jpeg(dir.file("q60_9.jpg"), image, 0, 1000, 60.9, 1.25, no_marks);
  write_jpeg(dir.file("q61.jpg"), image, 0, 1000, 61.0, 1.25, no_marks);
  EXPECT_TRUE(read_file(dir.file("q60.jpg")) == read_file(dir.file("q60_9.jpg")));
  EXPECT_FALSE(read_file(dir.file("q60.jpg")) == read_file(dir.file("q61.jpg")));
}

TEST(WriteJpeg, UnopenableFilePrintsTheFailureLine) {
  temp_dir dir;
  const std::string path = dir.file("missing/dir/out.jpg");
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  write_jpeg(path, uniform(4, 4, 1.0), 0, 10, 60.0, 1.25, no_marks);
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str(), "!! Failed to open file " + path + " for output.\n");
}

}  // namespace

namespace {

// Painting the marks of one code from the full list gives the same file as
// painting a list of just those marks, including where marks of several
// codes share a pixel.
TEST(WriteJpeg, MarksOfOneCodeEqualAListOfOnlyThoseMarks) {
  temp_dir dir;
  std::vector<std::vector<int>> image(12, std::vector<int>(9));
  for (int x = 0; x < 12; ++x) {
    for (int y = 0; y < 9; ++y) image[x][y] = (x * 37 + y * 11) % 200;
  }
  const std::list<Kelvo::point> marks = {
      {1, 1, MARK_OVERLOADED_MAXIMUM}, {1, 1, MARK_SINGLE_SPOT},  {2, 3, MARK_MAXIMUM},
      {2, 3, MARK_OVERLOADED_MAXIMUM}, {5, 7, MARK_ICE_RING},     {8, 2, MARK_OVERLOADED_MAXIMUM},
      {8, 2, MARK_RESOLUTION1},        {11, 8, MARK_OVERLOADED_MAXIMUM}};
  std::list<Kelvo::point> only_overloaded;
  for (const auto& m : marks) {
    if (m.value == MARK_OVERLOADED_MAXIMUM) only_overloaded.push_back(m);
  }
  const std::string copied = dir.file("copied.jpg");
  const std::string filtered = dir.file("filtered.jpg");
  write_jpeg(copied, image, 0, 200, 60.0, 1.25, only_overloaded);
  write_jpeg_marks_of_code(filtered, image, 0, 200, 60.0, 1.25, marks, MARK_OVERLOADED_MAXIMUM);
  EXPECT_EQ(read_file(filtered), read_file(copied));
  EXPECT_NE(read_file(filtered), "");
  // Against the whole list the file differs: the other marks are left out.
  const std::string all = dir.file("all.jpg");
  write_jpeg(all, image, 0, 200, 60.0, 1.25, marks);
  EXPECT_NE(read_file(all), read_file(copied));
}

}  // namespace

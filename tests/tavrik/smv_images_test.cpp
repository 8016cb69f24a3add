// SMV output images: values copied or rescaled into the image object's pixel
// buffer, marks burnt in, the failure line, and a round trip through the file.

#include "products/pictures/smv_images.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

#include "libimage/img_ptr.h"
#include "products/pictures/markimage.h"
#include "temp_dir.h"

namespace {


// An object of nx x ny pixels, all set to a value no test writes.
constexpr int untouched = -7777;
img_ptr object_of(int nx, int ny) {
  img_ptr img = make_img();
  EXPECT_EQ(img_set_dimensions(img.get(), nx, ny), IMG_OK);
  for (int i = 0; i < nx * ny; ++i) img->image[i] = untouched;
  return img;
}

std::vector<int> pixels_of(const img_object* img) {
  return std::vector<int>(img->image, img->image + img->size[0] * img->size[1]);
}

// Runs write_smvimg with std::cout captured; returns what it printed.
template <typename T>
std::string write_captured(const std::string& path, img_object* img,
                           const std::vector<std::vector<T>>& image,
                           const std::list<Kelvo::point>& marks, bool direct) {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  write_smvimg(path, img, image, marks, direct);
  std::cout.rdbuf(old);
  return captured.str();
}

// A 4 x 5 image of value 100 + 10 x + y with every kind of mark on it.
struct marked_fixture {
  std::vector<std::vector<int>> image;
  std::list<Kelvo::point> marks;
  std::vector<int> expected;  // buffer after the marks, x * 5 + y

  marked_fixture() : image(4, std::vector<int>(5)) {
    for (int x = 0; x < 4; ++x) {
      for (int y = 0; y < 5; ++y) {
        image[x][y] = 100 + 10 * x + y;
        expected.push_back(image[x][y]);
      }
    }
    struct mark {
      int x, y, code, pixel;  // pixel: value after this mark
    };
    const mark list[] = {
        {0, 0, -1, 65535}, {0, 1, -2, 0},      {0, 2, -3, 65535}, {0, 3, -4, 65535},
        {0, 4, -5, 65535}, {1, 0, -6, 65535},  {1, 1, -7, 111},   {1, 2, -8, 112},
        {1, 3, -9, 65535}, {1, 4, 3, 114},     {2, 0, 0, 120},
        {3, 0, -2, 0},     {3, 0, -1, 65535},  // the later mark wins
        {3, 1, -1, 65535}, {3, 1, -8, 65535},  // a circle leaves the pixel
        {3, 2, -1, 65535}, {3, 2, -2, 0},
        {-1, 0, -1, 0},    {4, 0, -1, 0},      {0, 5, -1, 0},  // outside: skipped
    };
    for (const mark& m : list) {
      marks.emplace_back(m.x, m.y, m.code);
      if (m.x >= 0 && m.x < 4 && m.y >= 0 && m.y < 5) expected[m.x * 5 + m.y] = m.pixel;
    }
  }
};

TEST(WriteSmvImg, DirectCopyWithMarksBurntIn) {
  temp_dir dir;
  const marked_fixture f;
  img_ptr img = object_of(4, 5);
  write_captured(dir.file("spot.img"), img.get(), f.image, f.marks, true);
  EXPECT_EQ(pixels_of(img.get()), f.expected);
}

TEST(WriteSmvImg, DirectCopyTruncatesDoubles) {
  temp_dir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> image = {{2.9, -2.9, nan}, {1e300, -inf, 65535.5}};
  img_ptr img = object_of(2, 3);
  write_captured(dir.file("d.img"), img.get(), image, {}, true);
  EXPECT_EQ(pixels_of(img.get()), (std::vector<int>{2, -2, 0, INT_MAX, INT_MIN, 65535}));
}

TEST(WriteSmvImg, RescaledToTheRangeThatHoldsZero) {
  temp_dir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    std::vector<std::vector<double>> image;  // vmin and vmax lie in different rows
    std::vector<int> expected;
  };
  const row rows[] = {
      // scale 32767 / 100; 0.0 gives trunc(3.2 * 327.67) = 1048
      {"from -3.2 to 96.8", {{-3.2, 50.0}, {0.0, 96.8}}, {0, 17432, 1048, 32767}},
      // vmin stays 0: 5 gives trunc(5 * 32767 / 50) = 3276
      {"positive values from 5 to 50", {{5.0, 27.5}, {50.0, 5.0}}, {3276, 18021, 32767, 3276}},
      {"zero everywhere", {{0.0, 0.0}, {0.0, 0.0}}, {0, 0, 0, 0}},
      {"NaN takes no part and is written as 0", {{nan, -1.0}, {1.0, 0.0}}, {0, 0, 32767, 16383}},
      {"NaN and zero only", {{nan, 0.0}, {0.0, nan}}, {0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    img_ptr img = object_of(2, 2);
    write_captured(dir.file("sig.img"), img.get(), r.image, {}, false);
    EXPECT_EQ(pixels_of(img.get()), r.expected);
  }
}

TEST(WriteSmvImg, FailedWritePrintsTheErrorLine) {
  temp_dir dir;
  const std::string path = dir.file("missing/dir/out.img");
  const marked_fixture f;
  img_ptr img = object_of(4, 5);
  EXPECT_EQ(write_captured(path, img.get(), f.image, f.marks, true),
            "Error in writing " + path + "\n");
  // No image object at all: nothing is written, the same line.
  EXPECT_EQ(write_captured(path, nullptr, f.image, f.marks, true),
            "Error in writing " + path + "\n");
}

TEST(WriteSmvImg, FileReadsBackWithTheMarks) {
  temp_dir dir;
  {
    img_ptr probe = object_of(1, 1);
    if (img_write_smv(probe.get(), dir.file("probe.img").c_str(), 16) == IMG_WRITE_ERROR) {
      GTEST_SKIP() << "the SMV writer is not available in this build";
    }
  }
  const marked_fixture f;
  img_ptr img = object_of(4, 5);
  img_set_field(img.get(), "DISTANCE", "150.0");
  const std::string path = dir.file("spot.img");
  EXPECT_EQ(write_captured(path, img.get(), f.image, f.marks, true), "");
  img_ptr back = make_img();
  ASSERT_EQ(img_read_smv(back.get(), path.c_str()), IMG_OK);
  ASSERT_EQ(back->size[0], 4);
  ASSERT_EQ(back->size[1], 5);
  EXPECT_EQ(pixels_of(back.get()), f.expected);
  ASSERT_NE(img_get_field(back.get(), "DISTANCE"), nullptr);
  EXPECT_STREQ(img_get_field(back.get(), "DISTANCE"), "150.0");
}

// Frames of photon-counting detectors: the marked image of a frame with
// masked pixels, or with a count cutoff and counts beyond 16 bits, keeps
// every value in 32-bit signed pixels; the signal-height image paints masked
// pixels 0; an image without either stays 16-bit and clipped as before.
TEST(WriteSmvImg, PhotonCountingFramesKeepTheirValues) {
  temp_dir dir;
  const std::vector<std::vector<int>> image = {{-1, 70000, 5}, {-2, 12, 1000000}};
  const std::list<Kelvo::point> marks = {Kelvo::point(1, 1, MARK_SINGLE_SPOT)};
  struct row {
    const char* name;
    bool mask;
    bool cutoff;
    const char* type;
    std::vector<int> expected;
  };
  const row rows[] = {
      {"masked pixels", true, true, "signed_long", {-1, 70000, 5, -2, 65535, 1000000}},
      {"masked pixels, no cutoff", true, false, "signed_long", {-1, 70000, 5, -2, 65535, 1000000}},
      {"cutoff and counts beyond 16 bits", false, true, "signed_long",
       {-1, 70000, 5, -2, 65535, 1000000}},
      {"neither (an SMV or MAR image)", false, false, "unsigned_short",
       {0, 65535, 5, 0, 65535, 65535}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    img_ptr img = object_of(2, 3);
    if (r.mask) {
      ASSERT_EQ(img_allocate_mask(img.get()), IMG_OK);
      img->mask[0] = img->mask[3] = 1;
    }
    if (r.cutoff) img_set_field(img.get(), "COUNT_CUTOFF", "1048575");
    img_set_field(img.get(), "Pixel_size", "172e-6 m x 172e-6 m");  // a CBF header line
    img_set_field(img.get(), "PIXEL_SIZE", "0.172");
    const std::string path = dir.file("spot.img");
    EXPECT_EQ(write_captured(path, img.get(), image, marks, true), "");
    img_ptr back = make_img();
    ASSERT_EQ(img_read_smv(back.get(), path.c_str()), IMG_OK);
    EXPECT_STREQ(img_get_field(back.get(), "TYPE"), r.type);
    EXPECT_EQ(pixels_of(back.get()), r.expected);
    EXPECT_STREQ(img_get_field(back.get(), "PIXEL_SIZE"), "0.172");
    EXPECT_EQ(img_get_field(back.get(), "Pixel_size"), nullptr);
  }

  img_ptr img = object_of(2, 3);
  ASSERT_EQ(img_allocate_mask(img.get()), IMG_OK);
  img->mask[0] = img->mask[3] = 1;
  const std::vector<std::vector<double>> signal = {{30.0, 10.0, 0.0}, {25.0, 20.0, 40.0}};
  const std::string path = dir.file("sig.img");
  EXPECT_EQ(write_captured(path, img.get(), signal, {}, false), "");
  img_ptr back = make_img();
  ASSERT_EQ(img_read_smv(back.get(), path.c_str()), IMG_OK);
  EXPECT_STREQ(img_get_field(back.get(), "TYPE"), "unsigned_short");
  // Scale 32767 / 40: 10 -> 8191, 20 -> 16383, 40 -> 32767; 30 and 25 are masked.
  EXPECT_EQ(pixels_of(back.get()), (std::vector<int>{0, 8191, 0, 0, 16383, 32767}));
}

}  // namespace

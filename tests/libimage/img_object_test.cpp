// The image object: tag store, numbers as text, dimensions, pixel access and
// img_read's dispatch over files that no reader accepts.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "image_files.h"
#include "libimage/img.h"
#include "temp_dir.h"

namespace {

// GoogleTest's ASSERT_ macros return from the function without a value, so they fit functions
// returning void. This helper returns the object and has to use EXPECT_: a null object is recorded
// as a failure and still handed to the test.
img_ptr open_object() {
  img_ptr img = make_img();
  EXPECT_NE(img, nullptr);
  return img;
}

TEST(ImgTags, StoringANameAgainReplacesItsText) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_field(img.get(), "A", "1"), IMG_OK);
  ASSERT_EQ(img_set_field(img.get(), "A", "2"), IMG_OK);
  EXPECT_EQ(img_get_tags(img.get()), 1);
  EXPECT_STREQ(img_get_field(img.get(), "A"), "2");
  // A tag's own text stored again under its name must survive the replacement.
  ASSERT_EQ(img_set_field(img.get(), "A", img_get_field(img.get(), "A")), IMG_OK);
  EXPECT_STREQ(img_get_field(img.get(), "A"), "2");
}

// Sixty-five tags are the fewest that need a second block of 64 slots: T0 to T63 fill the first,
// T64 opens the second. The steps build on one another, so each slot number below depends on the
// deletions before it.
TEST(ImgTags, GrowsBy64AndDeletionMovesLaterSlotsDown) {
  img_ptr img = open_object();
  for (int k = 0; k < 65; ++k) {
    const std::string name = "T" + std::to_string(k);
    ASSERT_EQ(img_set_field(img.get(), name.c_str(), std::to_string(k).c_str()), IMG_OK);
    EXPECT_EQ(img->tags, k < 64 ? 64 : 128) << name;
  }
  EXPECT_EQ(img_get_tags(img.get()), 65);

  // With T0 gone from slot 0, T1 to T64 move to slots 0 to 63 and slot 64 becomes the first empty
  // one.
  ASSERT_EQ(img_delete_fieldnumber(img.get(), 0), IMG_OK);
  EXPECT_EQ(img_get_tags(img.get()), 64);
  EXPECT_EQ(img->tags, 128);  // the array never shrinks
  EXPECT_STREQ(img->tag[0].name, "T1");
  EXPECT_STREQ(img->tag[63].name, "T64");
  EXPECT_EQ(img->tag[64].name, nullptr);
  EXPECT_EQ(img_get_field(img.get(), "T0"), nullptr);

  // After the first deletion T10 sits in slot 9. Removing it pulls T11 into that slot, while T9 in
  // slot 8, being in front of it, stays put.
  ASSERT_EQ(img_delete_field(img.get(), "T10"), IMG_OK);
  EXPECT_STREQ(img->tag[8].name, "T9");
  EXPECT_STREQ(img->tag[9].name, "T11");
  EXPECT_EQ(img_get_tags(img.get()), 63);

  // A new tag fills the lowest empty slot, right behind the occupied prefix.
  ASSERT_EQ(img_set_field(img.get(), "NEW", "x"), IMG_OK);
  EXPECT_STREQ(img->tag[63].name, "NEW");

  // NEW brought the count back to 64, so slots 0 to 63 are occupied. Index 64 is therefore empty
  // and 128 is the first one past the array; both count as a missing tag, whereas a negative index
  // is a bad argument.
  EXPECT_EQ(img_delete_field(img.get(), "T0"), IMG_NO_TAG);
  EXPECT_EQ(img_delete_fieldnumber(img.get(), 64), IMG_NO_TAG);   // empty slot
  EXPECT_EQ(img_delete_fieldnumber(img.get(), 128), IMG_NO_TAG);  // beyond the array
  EXPECT_EQ(img_delete_fieldnumber(img.get(), -1), IMG_BAD_ARGUMENT);

  // Zero is a request of its own: it drops the tags and the array with them, although a smaller
  // capacity above zero leaves the array as it is.
  ASSERT_EQ(img_set_tags(img.get(), 0), IMG_OK);
  EXPECT_EQ(img->tags, 0);
  EXPECT_EQ(img->tag, nullptr);
  EXPECT_EQ(img_get_tags(img.get()), 0);
}

TEST(ImgTags, CapacityRequestsRoundUpAndNeverShrink) {
  img_ptr img = open_object();
  // Capacities are multiples of 64: 1 becomes 64, and 129, one more than two blocks, becomes 192.
  // The later request for 10 would round to 64, which is below 192 and so changes nothing.
  ASSERT_EQ(img_set_tags(img.get(), 1), IMG_OK);
  EXPECT_EQ(img->tags, 64);
  ASSERT_EQ(img_set_tags(img.get(), 129), IMG_OK);
  EXPECT_EQ(img->tags, 192);
  ASSERT_EQ(img_set_tags(img.get(), 10), IMG_OK);
  EXPECT_EQ(img->tags, 192);
  EXPECT_EQ(img_set_tags(img.get(), -1), IMG_BAD_ARGUMENT);
  // Capacity is not a count of tags: with 192 slots reserved and none named, the count is still 0.
  EXPECT_EQ(img_get_tags(img.get()), 0);
}

TEST(ImgTags, NamesCompareExactly) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_field(img.get(), "PIXEL_SIZE", "0.1"), IMG_OK);
  // The three lookups differ from the stored name by case, by a space for the underscore and by a
  // trailing space. The SMV reader relies on the distinction, since it keeps PIXEL_SIZE and PIXEL
  // SIZE as separate tags.
  EXPECT_EQ(img_get_field(img.get(), "pixel_size"), nullptr);
  EXPECT_EQ(img_get_field(img.get(), "PIXEL SIZE"), nullptr);
  EXPECT_EQ(img_get_field(img.get(), "PIXEL_SIZE "), nullptr);
  ASSERT_EQ(img_set_field(img.get(), "PIXEL SIZE", "9"), IMG_OK);
  EXPECT_EQ(img_get_tags(img.get()), 2);
  EXPECT_STREQ(img_get_field(img.get(), "PIXEL_SIZE"), "0.1");
}

// Functions that return a code answer a null argument with IMG_BAD_ARGUMENT. The getters have no
// code to return and give a neutral value instead: a null pointer, 0 or 0.0.
TEST(ImgTags, MissingArguments) {
  img_ptr img = open_object();
  EXPECT_EQ(img_close(nullptr), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_set_field(nullptr, "A", "1"), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_set_field(img.get(), nullptr, "1"), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_set_field(img.get(), "A", nullptr), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_set_number(img.get(), "A", nullptr, 1.0), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_delete_field(img.get(), nullptr), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_get_field(nullptr, "A"), nullptr);
  EXPECT_EQ(img_get_field(img.get(), nullptr), nullptr);
  EXPECT_EQ(img_get_tags(nullptr), 0);
  EXPECT_EQ(img_get_number(nullptr, "A"), 0.0);
  // None of the refused stores above may leave a tag behind, not even a name without text.
  EXPECT_EQ(img_get_tags(img.get()), 0);
}

TEST(ImgNumbers, FormatsWhenStored) {
  struct row {
    const char* format;
    double value;
    const char* text;
  };
  // %.6g keeps six significant digits and drops trailing zeros. 1234567 has decimal exponent 6,
  // which is not below the precision, so it switches to 1.23457e+06; -0.000123456789 has exponent
  // -4, the lowest that still prints in plain notation.
  const row rows[] = {
      {"%.6g", 0.1, "0.1"},
      {"%.6f", 1.5, "1.500000"},
      {"%.6g", 1234567.0, "1.23457e+06"},
      {"%.6g", -0.000123456789, "-0.000123457"},
      {"%.6f", 2.0 / 3.0, "0.666667"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    img_ptr img = open_object();
    ASSERT_EQ(img_set_number(img.get(), "N", r.format, r.value), IMG_OK);
    EXPECT_STREQ(img_get_field(img.get(), "N"), r.text);
  }
}

// The text has 309 characters, far more than a typical number, so a short formatting buffer of
// fixed size would cut it. The length, both ends and the value parsed back are checked.
TEST(ImgNumbers, LongFormattedTextIsStoredWhole) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_number(img.get(), "BIG", "%.6f", -1e300), IMG_OK);
  const std::string text = img_get_field(img.get(), "BIG");
  // "-1" and 300 more integer digits, then ".000000".
  EXPECT_EQ(text.size(), 1u + 301u + 7u);
  EXPECT_EQ(text.substr(0, 2), "-1");
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
  EXPECT_DOUBLE_EQ(img_get_number(img.get(), "BIG"), -1e300);
}

TEST(ImgNumbers, ParsesTheLeadingDecimalNumber) {
  struct row {
    const char* text;
    double value;
  };
  // Parsing stops at the first character that cannot continue a decimal number: "1e" has no
  // exponent digits and gives 1, "2E+1;" gives 20. The last rows differ from strtod, which would
  // read 0x10 as 16 and accept inf and nan; here they give 0.
  const row rows[] = {
      {"12.5 mm", 12.5}, {"abc", 0.0},    {"  \t-3e2x", -300.0}, {".5", 0.5},
      {"+7.", 7.0},      {"1e", 1.0},     {"2E+1;", 20.0},       {"", 0.0},
      {"-", 0.0},        {".", 0.0},      {"0x10", 0.0},         {"inf", 0.0},
      {"nan", 0.0},      {"1.5e-3", 0.0015},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    img_ptr img = open_object();
    ASSERT_EQ(img_set_field(img.get(), "N", r.text), IMG_OK);
    EXPECT_DOUBLE_EQ(img_get_number(img.get(), "N"), r.value);
  }
  img_ptr img = open_object();
  // An absent tag yields the same 0.0 as text without a number, so a caller who must tell them
  // apart has to ask img_get_field.
  EXPECT_EQ(img_get_number(img.get(), "ABSENT"), 0.0);
}

TEST(ImgDimensions, AllocatesOnlyForTwoPositiveExtents) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_dimensions(img.get(), 2, 3), IMG_OK);
  ASSERT_NE(img->image, nullptr);
  // Pixel (1, 2) is the last of the 2 x 3 buffer, at index 1 * 3 + 2 = 5. Its value shows below
  // whether the contents were kept.
  img_set_pixel(img.get(), 1, 2, 42);
  int* const buffer = img->image;

  ASSERT_EQ(img_set_dimensions(img.get(), 2, 3), IMG_OK);  // same extents: contents stay
  EXPECT_EQ(img->image, buffer);
  EXPECT_EQ(img_get_pixel(img.get(), 1, 2), 42);

  // A negative extent is refused before anything changes, so the object keeps its 2 x 3 size.
  EXPECT_EQ(img_set_dimensions(img.get(), -1, 5), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img->size[0], 2);
  EXPECT_EQ(img->size[1], 3);

  // Zero is a valid extent: both numbers are stored, but there is nothing to allocate and the old
  // buffer goes.
  ASSERT_EQ(img_set_dimensions(img.get(), 0, 5), IMG_OK);
  EXPECT_EQ(img->size[0], 0);
  EXPECT_EQ(img->size[1], 5);
  EXPECT_EQ(img->image, nullptr);

  // Dimension numbers start at 1, so dimension 1 is size[0]. Dimension 3 reports 1 although the
  // object has two extents.
  EXPECT_EQ(img_get_dimension(img.get(), 1), 0);
  EXPECT_EQ(img_get_dimension(img.get(), 2), 5);
  EXPECT_EQ(img_get_dimension(img.get(), 3), 1);
  EXPECT_EQ(img_get_dimension(nullptr, 1), 0);
  EXPECT_EQ(img_set_dimensions(nullptr, 1, 1), IMG_BAD_ARGUMENT);
}

TEST(ImgDimensions, RefusesABufferThatIntCannotIndex) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_dimensions(img.get(), 4, 4), IMG_OK);
  // 100000 * 100000 is 10^10, beyond the largest int, 2147483647. Unlike a negative extent, this
  // failure does not keep the former state: the 4 x 4 image is gone and both extents are 0.
  EXPECT_EQ(img_set_dimensions(img.get(), 100000, 100000), IMG_NO_MEMORY);
  EXPECT_EQ(img->size[0], 0);
  EXPECT_EQ(img->size[1], 0);
  EXPECT_EQ(img->image, nullptr);
}

TEST(ImgDimensions, AdoptedBufferReplacesTheOwnAndItsMask) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_dimensions(img.get(), 2, 3), IMG_OK);
  ASSERT_EQ(img_allocate_mask(img.get()), IMG_OK);
  // The test does not free this buffer itself: the accepted call below hands it to the object.
  // Until then it stays with the caller, which is why it can be offered again after each refusal.
  int* const pixels = static_cast<int*>(std::malloc(4 * 5 * sizeof(int)));
  for (int k = 0; k < 20; ++k) pixels[k] = k;
  // Refused: extents that disagree with the buffer, or more than int counts.
  EXPECT_EQ(img_adopt_pixels(img.get(), pixels, 0, 5), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_adopt_pixels(img.get(), pixels, 100000, 100000), IMG_BAD_ARGUMENT);
  EXPECT_EQ(img_adopt_pixels(img.get(), nullptr, 4, 5), IMG_BAD_ARGUMENT);
  // The refusals must leave the object's own buffer, extents and mask as they were.
  EXPECT_EQ(img->size[0], 2);
  EXPECT_NE(img->mask, nullptr);

  ASSERT_EQ(img_adopt_pixels(img.get(), pixels, 4, 5), IMG_OK);
  EXPECT_EQ(img->image, pixels);
  EXPECT_EQ(img->mask, nullptr);
  EXPECT_EQ(img->size[0], 4);
  EXPECT_EQ(img->size[1], 5);
  // With rows of 5 pixels, (3, 4) is index 3 * 5 + 4 = 19, the last value filled in above.
  EXPECT_EQ(img_get_pixel(img.get(), 3, 4), 19);
  ASSERT_EQ(img_adopt_pixels(img.get(), nullptr, 0, 0), IMG_OK);  // freed with the object's
  EXPECT_EQ(img->image, nullptr);
}

TEST(ImgPixels, AccessOutsideTheImageTouchesNothing) {
  img_ptr img = open_object();
  ASSERT_EQ(img_set_dimensions(img.get(), 3, 4), IMG_OK);
  // Each value tells its own index, so a wrong row or column shows in the number read: 104 is
  // index 4, the start of the second row of four.
  for (int k = 0; k < 12; ++k) img->image[k] = 100 + k;

  EXPECT_EQ(img_get_pixel(img.get(), 0, 3), 103);  // last pixel of the first row
  EXPECT_EQ(img_get_pixel(img.get(), 1, 0), 104);  // the first index is the slow one
  EXPECT_EQ(img_get_pixel(img.get(), 2, 3), 111);
  EXPECT_EQ(img_set_pixel(img.get(), 2, 1, -7), -7);
  EXPECT_EQ(img->image[9], -7);

  // {0, 4} is the telling case: its flat index 4 lies inside the buffer, so a check on the flat
  // index alone would let it reach pixel (1, 0). Both indices must be checked against their own
  // extent.
  const int outside[][2] = {{3, 0}, {0, -1}, {-1, 0}, {0, 4}, {3, 4}};
  for (const auto& at : outside) {
    SCOPED_TRACE(testing::Message() << at[0] << "," << at[1]);
    EXPECT_EQ(img_get_pixel(img.get(), at[0], at[1]), 0);
    EXPECT_EQ(img_set_pixel(img.get(), at[0], at[1], 5), 0);
  }
  // Comparing the whole buffer catches a refused write that landed on some other pixel; index 9
  // holds the -7 stored at (2, 1).
  for (int k = 0; k < 12; ++k) EXPECT_EQ(img->image[k], k == 9 ? -7 : 100 + k);
  EXPECT_EQ(img_get_pixel(nullptr, 0, 0), 0);
  EXPECT_EQ(img_set_pixel(nullptr, 0, 0, 5), 0);
}

TEST(ImgRead, FailsWithOneWhenNoReaderAcceptsTheFile) {
  temp_dir dir;
  const std::string text_file = dir.file("notes.img");
  // The temporary stream is closed at the end of the statement, so the text is on file before
  // img_read opens it.
  std::ofstream(text_file, std::ios::binary) << "hello, this is not a detector image\n";
  const std::string empty_file = dir.file("empty.img");
  std::ofstream(empty_file, std::ios::binary).flush();

  // One object serves the whole series, so a failed read must leave it fit for the next. img_read
  // answers each failure with 1, a null argument included, rather than with an IMG_ code.
  img_ptr img = open_object();
  EXPECT_EQ(img_read(img.get(), dir.file("missing.img").c_str()), 1);
  EXPECT_EQ(img_read(img.get(), text_file.c_str()), 1);
  EXPECT_EQ(img_read(img.get(), empty_file.c_str()), 1);
  EXPECT_EQ(img_read(img.get(), dir.path().c_str()), 1);  // a directory
  // Neither a pipe (whose open would wait for a writer) nor an endless
  // device is read: the readers open the file once each.
  const std::string pipe = dir.file("pipe.img");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(img_read(img.get(), pipe.c_str()), 1);
  EXPECT_EQ(img_read(img.get(), "/dev/zero"), 1);
  EXPECT_EQ(img_read(img.get(), nullptr), 1);
  EXPECT_EQ(img_read(nullptr, text_file.c_str()), 1);
}

}  // namespace

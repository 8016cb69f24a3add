// Files that once made an image reader misbehave (crash, read out of bounds,
// hang or allocate far more than the file could fill), found by the fuzz
// targets. img_read must end with 0 or 1 on each; the sanitizer build checks
// that it touches no memory it does not own.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "libimage/img.h"
#include "libimage/img_ptr.h"

namespace {


std::string crasher_path(const char* name) {
  return std::string(TAVRIK_CRASHERS_DIR) + "/" + name;
}

struct crasher {
  const char* file;
  const char* fault;  // what the reader did with it
};

const crasher crashers[] = {
    {"mar300_header_record_only.img",
     "a 3450 x 3450 header record alone: the pixel buffer was allocated before "
     "the file length was checked"},
};

TEST(crashers, img_read_ends_with_a_code) {
  for (const crasher& c : crashers) {
    SCOPED_TRACE(c.file);
    SCOPED_TRACE(c.fault);
    const std::string path = crasher_path(c.file);
    std::FILE* present = std::fopen(path.c_str(), "rb");
    ASSERT_NE(present, nullptr) << "missing fixture " << path;
    std::fclose(present);

    img_ptr img = make_img();
    ASSERT_NE(img, nullptr);
    const int result = img_read(img.get(), path.c_str());
    EXPECT_TRUE(result == 0 || result == 1) << "img_read returned " << result;
  }
}

TEST(crashers, short_mar300_file_allocates_no_pixels) {
  img_ptr img = make_img();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img_read_mar300(img.get(), crasher_path("mar300_header_record_only.img").c_str()),
            IMG_FILE_SHORT);
  EXPECT_EQ(img->image, nullptr);
  EXPECT_EQ(img->size[0], 0);
}

}  // namespace

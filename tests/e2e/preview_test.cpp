// Previews end to end: a real frame's preview spreads its grey levels, and
// every spot of the marked picture shows in the shrunken preview.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "e2e_support.h"
#include "sources/item_reader.h"
#include "jpeg_decode.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "products/pictures/markimage.h"
#include "products/pictures/picture_colours.h"
#include "products/pictures/preview_picture.h"
#include "run_command.h"
#include "run/image/image_geometry.h"
#include "run/image/run_image.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string real_adsc_frame = std::string(TAVRIK_REAL_DATA_DIR) + "/adsc_q1_test_protein.img";

TEST(Preview, RealFrameSpreadsItsGreyLevels) {
  if (!fs::exists(real_adsc_frame)) GTEST_SKIP() << real_adsc_frame << " is absent";
  temp_dir dir;
  const command_result run = run_tavrik(
      {"-ka", "0", "-kc", "0", "--preview", "1", "--outdir", dir.path().string(), real_adsc_frame});
  ASSERT_EQ(run.status, 0);
  const decoded_jpeg preview = decode_jpeg(dir.file("adsc_q1_test_protein.preview.jpg"));
  ASSERT_TRUE(preview.ok);
  EXPECT_LE(std::max(preview.width, preview.height), 1024);
  EXPECT_GE(std::max(preview.width, preview.height), 512);
  std::array<std::size_t, 256> count_of_grey{};
  for (int line = 0; line < preview.height; ++line) {
    for (int column = 0; column < preview.width; ++column) ++count_of_grey[preview.at(line, column)[1]];
  }
  const std::size_t pixels = static_cast<std::size_t>(preview.width) * preview.height;
  const std::size_t most_common = *std::max_element(count_of_grey.begin(), count_of_grey.end());
  EXPECT_LT(most_common, pixels / 2);
}

// Squared distance between a decoded pixel and a colour.
int distance2(const unsigned char* pixel, const rgb& colour) {
  const int dr = pixel[0] - colour.red;
  const int dg = pixel[1] - colour.green;
  const int db = pixel[2] - colour.blue;
  return dr * dr + dg * dg + db * db;
}

// A pixel whose colour is, among every mark colour, nearest to a spot's.
bool shows_a_spot_mark(const unsigned char* pixel) {
  const int spot_codes[] = {MARK_SINGLE_SPOT, MARK_NEIGHBOUR_SPOT, MARK_MULTI_MAX_SPOT,
                            MARK_OVERLOADED_SPOT};
  int nearest_code = 0;
  int nearest = 60 * 60;
  for (int code = MARK_OVERLOADED_MAXIMUM; code <= MARK_ICE_RING; ++code) {
    rgb colour;
    if (!mark_colour(code, colour) || distance2(pixel, colour) >= nearest) continue;
    nearest = distance2(pixel, colour);
    nearest_code = code;
  }
  return std::find(std::begin(spot_codes), std::end(spot_codes), nearest_code) !=
         std::end(spot_codes);
}

bool spot_mark_near(const decoded_jpeg& preview, int line, int column) {
  for (int dl = -1; dl <= 1; ++dl) {
    for (int dc = -1; dc <= 1; ++dc) {
      const int l = line + dl;
      const int c = column + dc;
      if (l < 0 || c < 0 || l >= preview.height || c >= preview.width) continue;
      if (shows_a_spot_mark(preview.at(l, c))) return true;
    }
  }
  return false;
}

// A 2500-pixel frame shrinks by blocks of 3: spots a few pixels wide become
// one or two preview pixels, and must keep their mark.
TEST(Preview, EverySpotOfTheMarkedPictureShows) {
  temp_dir dir;
  diffgen::pattern pattern = small_pattern();
  pattern.nslow = 2500;
  pattern.nfast = 2300;
  pattern.distance = 150.0;
  const std::string image = dir.file("big_001.img");
  ASSERT_TRUE(write_pattern(image, pattern));

  userdata settings;
  settings.out_spotjpeg = false;
  settings.out_origjpeg = false;
  settings.out_preview = true;
  const work_item item{image, 0, "", dir.file("big_001")};
  auto analysis = std::make_unique<Kelvo::diffimage>();
  item_reader source;
  const item_outcome outcome = run_image(item, *analysis, settings, source);
  ASSERT_EQ(outcome.status, item_status::ok);
  const std::string preview_file = dir.file("big_001.preview.jpg");
  EXPECT_NE(std::find(outcome.outputs.begin(), outcome.outputs.end(), preview_file),
            outcome.outputs.end());

  const decoded_jpeg preview = decode_jpeg(preview_file);
  ASSERT_TRUE(preview.ok);
  const preview_layout layout = preview_layout_of(2500, 2300);
  ASSERT_EQ(layout.block, 3u);
  EXPECT_EQ(preview.height, 834);  // lines: one per block of scanlines
  EXPECT_EQ(preview.width, 767);

  // The run clears its results once the products are written: the spots
  // are found again on the same frame with the same geometry.
  img_ptr img = make_img();
  ASSERT_EQ(img_read(img.get(), image.c_str()), 0);
  const image_geometry g = read_geometry(img.get(), settings);
  analysis->set_imageheader(g.pixel_size, g.distance, g.wavelength, g.osc_start, g.osc_range,
                            g.beam_x, g.beam_y);
  analysis->set_imagedata(img->image, img->size[0], img->size[1], img->mask);
  analysis->process();
  ASSERT_EQ(static_cast<long long>(analysis->spots.size()), outcome.figures->spots);
  ASSERT_GT(analysis->spots.size(), 50u);
  std::size_t missing = 0;
  for (const Kelvo::spot& s : analysis->spots) {
    const int line = s.peak.x / 3;
    const int column = s.peak.y / 3;
    if (!spot_mark_near(preview, line, column)) {
      ++missing;
      ADD_FAILURE() << "no spot mark near the spot at " << s.peak.x << ", " << s.peak.y;
      if (missing > 5) break;
    }
  }
}

}  // namespace

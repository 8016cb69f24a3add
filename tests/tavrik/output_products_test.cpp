// The two marked JPEG pictures of an image compressed side by side (one on a
// second thread) give the same files, console lines, records and failure
// reports as compressed one after the other.

#include "products/output_products.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A 40 x 48 gradient with a spot border, a plain maximum and an overloaded
// one, so that each picture has marks of its own; beam in the middle, both
// resolution limits beyond 90 degrees (no circle).
Kelvo::diffimage marked_fixture() {
  Kelvo::diffimage image;
  image.width = 40;
  image.height = 48;
  image.firstx = image.firsty = 0;
  image.lastx = 39;
  image.lasty = 47;
  image.beam_xpx = 20;
  image.beam_ypx = 24;
  image.wavelength = 1.0;
  image.pxldist2 = 1e-4;
  image.overload = 1000;
  image.resol_limit1 = image.resol_limit2 = 0.5;
  image.pixelvalue.assign(40, std::vector<int>(48));
  for (int x = 0; x < 40; ++x) {
    for (int y = 0; y < 48; ++y) image.pixelvalue[x][y] = (x * 7 + y * 13) % 900;
  }
  image.pixelvalue[30][10] = 1500;
  image.maximas.emplace_back(30, 10, 1500, 9.0);
  image.maximas.emplace_back(12, 30, 890, 5.0);
  Kelvo::spot spot;
  for (int d = -2; d <= 2; ++d) spot.borderpixels.emplace_back(8 + d, 8, 0, 0.0);
  spot.maximas.emplace_back(8, 9, 800, 4.0);
  spot.peak = Kelvo::point(8, 9, 800, 4.0);
  image.spots.push_back(spot);
  return image;
}

struct products_run {
  std::string console;  // standard output and standard error as they came
  std::vector<std::string> written;
  std::vector<std::string> failed;
  std::string spot_jpeg;
  std::string original_jpeg;
};

// Runs the products of the fixture into a fresh folder, with `blocked` (if
// any) taken by a folder so that it cannot be written; paths are reported
// relative to the folder, so that two runs compare.
products_run run_products(const Kelvo::diffimage& image, bool side_by_side,
                          const std::string& blocked) {
  temp_dir dir;
  if (!blocked.empty()) fs::create_directory(dir.file(blocked));
  userdata settings;
  settings.pictures_side_by_side = side_by_side;
  img_ptr no_image;
  product_files files;
  std::string common_spots;
  std::ostringstream console;
  std::streambuf* const out = std::cout.rdbuf(console.rdbuf());
  std::streambuf* const err = std::cerr.rdbuf(console.rdbuf());
  output_products(dir.file("x_001"), image, settings, no_image, files, common_spots);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);

  const std::string prefix = dir.path().string() + "/";
  const auto relative = [&prefix](std::string text) {
    for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) {
      text.erase(at, prefix.size());
    }
    return text;
  };
  products_run run;
  run.console = relative(console.str());
  for (const std::string& name : files.outputs()) run.written.push_back(relative(name));
  for (const std::string& name : files.errors()) run.failed.push_back(relative(name));
  const auto picture = [&dir](const char* name) {
    return fs::is_regular_file(dir.file(name)) ? read_file(dir.file(name)) : std::string();
  };
  run.spot_jpeg = picture("x_001.spot.jpg");
  run.original_jpeg = picture("x_001.jpg");
  return run;
}

TEST(JpegPictures, SideBySideMatchesOneAfterTheOther) {
  const Kelvo::diffimage image = marked_fixture();
  const struct {
    const char* blocked;
    std::vector<std::string> written;
    std::vector<std::string> failed;
  } cases[] = {
      {"", {"x_001.spot.jpg", "x_001.jpg"}, {}},
      {"x_001.spot.jpg", {"x_001.jpg"}, {"x_001.spot.jpg"}},
      {"x_001.jpg", {"x_001.spot.jpg"}, {"x_001.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("blocked: ") + c.blocked);
    const products_run serial = run_products(image, false, c.blocked);
    const products_run side_by_side = run_products(image, true, c.blocked);
    EXPECT_EQ(side_by_side.console, serial.console);
    EXPECT_EQ(side_by_side.written, c.written);
    EXPECT_EQ(side_by_side.failed, c.failed);
    EXPECT_EQ(serial.written, c.written);
    EXPECT_EQ(serial.failed, c.failed);
    EXPECT_EQ(side_by_side.spot_jpeg, serial.spot_jpeg);
    EXPECT_EQ(side_by_side.original_jpeg, serial.original_jpeg);
    // The two pictures differ (the spot marks), so neither stands in for the other.
    if (c.failed.empty()) {
      EXPECT_NE(serial.spot_jpeg, serial.original_jpeg);
    } else {
      const std::string failure = "!! Failed to open file " + c.failed[0] + " for output.\n";
      EXPECT_NE(side_by_side.console.find(failure), std::string::npos) << side_by_side.console;
    }
  }
}

}  // namespace

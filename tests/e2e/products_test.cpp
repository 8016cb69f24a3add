// Output products end to end: which files each switch makes, the common
// spot file, every product on one image, and products that cannot be written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "e2e_support.h"
#include "jpeg_decode.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "run_command.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class Products : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(write_pattern(image_, small_pattern())); }
  temp_dir dir_;
  std::string image_ = dir_.file("x_001.img");
  std::string stem_ = dir_.file("x_001");
};

TEST_F(Products, SwitchesSelectTheFiles) {
  const struct {
    std::vector<std::string> options;
    std::set<std::string> made;
  } cases[] = {
      {{}, {"x_001.log", "x_001.spot.jpg", "x_001.jpg"}},
      {{"-ka", "0", "-kc", "0", "-kb", "1"}, {"x_001.log", "x_001.spot.img"}},
      {{"-ka", "0", "-kc", "0", "-kd", "1"}, {"x_001.log", "x_001.sig.jpg"}},
      {{"-ka", "0", "-kc", "0", "-ke", "1", "-k8", "1"},
       {"x_001.log", "x_001.sig.img", "x_001.spot.txt"}},
      {{"-ka", "0", "-kc", "0", "-k9", "unused.txt"}, {"x_001.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    temp_dir run_dir;
    const std::string image = run_dir.file("x_001.img");
    fs::copy_file(image_, image);
    std::vector<std::string> args = c.options;
    args.push_back(image);
    const command_result run = run_tavrik(args);
    EXPECT_EQ(run.status, 0);
    std::set<std::string> expected = c.made;
    expected.insert("x_001.img");
    EXPECT_EQ(files_in(run_dir.path()), expected);
  }
}

TEST_F(Products, EveryProductOnOneImage) {
  const command_result run = run_tavrik(
      {"-ka", "1", "-kb", "1", "-kc", "1", "-kd", "1", "-ke", "1", "-k8", "1", image_});
  ASSERT_EQ(run.status, 0);
  const auto lines = split_lines(run.out);
  const std::vector<std::string> expected_tail = {
      "- Output processed image in JPEG format as file " + stem_ + ".spot.jpg",
      "- Output original image in JPEG format as file " + stem_ + ".jpg",
      "- Output processed image in SMV format as file " + stem_ + ".spot.img",
      "- Output signal height image in file " + stem_ + ".sig.img",
      "- Output de-trended signal height image in JPEG format as file " + stem_ + ".sig.jpg",
      "- Output spot information in file " + stem_ + ".spot.txt",
      ""};
  ASSERT_GE(lines.size(), expected_tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - expected_tail.size(), lines.end()),
            expected_tail);

  // JPEGs: one scanline per row of the file, as wide as a row.
  for (const char* suffix : {".spot.jpg", ".jpg", ".sig.jpg"}) {
    SCOPED_TRACE(suffix);
    const decoded_jpeg jpeg = decode_jpeg(stem_ + suffix);
    ASSERT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.width, 1024);
    EXPECT_EQ(jpeg.height, 1024);
    EXPECT_EQ(jpeg.components, 3);
  }

  // The marked SMV image keeps the input's header and pixels except at marks.
  const img_ptr input_handle = make_img();
  const img_ptr marked_handle = make_img();
  img_object* input = input_handle.get();
  img_object* marked = marked_handle.get();
  ASSERT_EQ(img_read(input, image_.c_str()), 0);
  ASSERT_EQ(img_read(marked, (stem_ + ".spot.img").c_str()), 0);
  for (const char* tag : {"PIXEL_SIZE", "DISTANCE", "WAVELENGTH", "BEAM_CENTER_X",
                          "BEAM_CENTER_Y", "OSC_START", "OSC_RANGE"}) {
    SCOPED_TRACE(tag);
    ASSERT_NE(img_get_field(input, tag), nullptr);
    ASSERT_NE(img_get_field(marked, tag), nullptr);
    EXPECT_STREQ(img_get_field(marked, tag), img_get_field(input, tag));
  }
  ASSERT_EQ(marked->size[0], input->size[0]);
  ASSERT_EQ(marked->size[1], input->size[1]);
  long changed = 0;
  long burnt = 0;
  const long total = static_cast<long>(input->size[0]) * input->size[1];
  for (long k = 0; k < total; ++k) {
    if (marked->image[k] == input->image[k]) continue;
    ++changed;
    if (marked->image[k] == 0 || marked->image[k] == 65535) ++burnt;
  }
  EXPECT_GT(changed, 100);
  EXPECT_EQ(burnt, changed);

  // The spot list ends with the terminator and the closing line.
  const auto spot_lines = split_lines(read_file(stem_ + ".spot.txt"));
  ASSERT_GE(spot_lines.size(), 5u);
  EXPECT_EQ(spot_lines[spot_lines.size() - 2],
            "    -999.00   -999.00 -999.000 -999.000      -999.0    -999.0");
  EXPECT_EQ(spot_lines.back(), "   1024  1024    0.1000    1");
}

TEST_F(Products, CommonSpotFileCollectsImagesInCommandLineOrder) {
  const std::string second = dir_.file("x_002.img");
  ASSERT_TRUE(write_pattern(second, small_pattern(11)));
  const std::string broken = dir_.file("x_003.img");
  write_file(broken, "{\nHEADER_BYTES=512;\n");
  const std::string common = dir_.file("all.txt");
  write_file(common, "stale\n");

  // The unreadable image makes the exit status 2; the others still go in.
  ASSERT_EQ(run_tavrik({"-ka", "0", "-kc", "0", "-k8", "1", second, broken, image_, "-k9", common})
                .status,
            2);
  const std::string collected = read_file(common);
  ASSERT_EQ(run_tavrik({"-ka", "0", "-kc", "0", "-k8", "1", second}).status, 0);
  ASSERT_EQ(run_tavrik({"-ka", "0", "-kc", "0", "-k8", "1", image_}).status, 0);
  EXPECT_EQ(collected,
            read_file(dir_.file("x_002.spot.txt")) + read_file(dir_.file("x_001.spot.txt")));
}

TEST_F(Products, OutputsThatCannotBeWrittenAreReportedAndSkipped) {
  // A directory where an output file should go cannot be opened for writing,
  // even by root.
  for (const char* blocked : {"x_001.log", "x_001.spot.jpg", "x_001.spot.img", "all.txt"}) {
    fs::create_directory(dir_.file(blocked));
  }
  const std::string second = dir_.file("y_001.img");
  ASSERT_TRUE(write_pattern(second, small_pattern(5)));
  const command_result run = run_tavrik(
      {"-kb", "1", "-k8", "1", "-k9", dir_.file("all.txt"), image_, second});
  EXPECT_EQ(run.status, 2);
  const std::string out = run.out;
  // The verdict line still follows a log that could not be opened.
  EXPECT_NE(out.find("!! Failed to open log file.\n  #Spot: "), std::string::npos);
  EXPECT_NE(out.find("!! Failed to open file " + stem_ + ".spot.jpg for output.\n"),
            std::string::npos);
  EXPECT_NE(out.find("Error in writing " + stem_ + ".spot.img\n"), std::string::npos);
  EXPECT_NE(out.find("!! Failed to open spot file " + dir_.file("all.txt") + "\n"),
            std::string::npos);
  // Later products and the next image are still made.
  EXPECT_TRUE(fs::is_regular_file(stem_ + ".jpg"));
  EXPECT_TRUE(fs::is_regular_file(dir_.file("y_001.log")));
  EXPECT_TRUE(fs::is_regular_file(dir_.file("y_001.spot.jpg")));
  EXPECT_TRUE(fs::is_regular_file(dir_.file("y_001.spot.img")));
}

// A picture the library cannot write to the end (a link to a full device)
// ends the run there as the library's own handler does, also when it is the
// one compressed on the second thread: exit status 1, the pictures before it
// in place, no temporary file left behind.
TEST_F(Products, PictureTheLibraryCannotWriteEndsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const struct {
    const char* full;
    std::set<std::string> left;
  } cases[] = {
      {"x_001.spot.jpg", {"x_001.img", "x_001.log", "x_001.spot.jpg"}},
      {"x_001.jpg", {"x_001.img", "x_001.log", "x_001.spot.jpg", "x_001.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full);
    temp_dir run_dir;
    const std::string image = run_dir.file("x_001.img");
    fs::copy_file(image_, image);
    fs::create_symlink("/dev/full", run_dir.file(c.full));
    const command_result run = run_tavrik({image});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(files_in(run_dir.path()), c.left);
    EXPECT_TRUE(fs::is_symlink(run_dir.file(c.full)));
    if (std::string(c.full) == "x_001.jpg") {
      EXPECT_FALSE(read_file(run_dir.file("x_001.spot.jpg")).empty());
    }
  }
}

}  // namespace

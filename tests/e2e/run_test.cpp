// The tavrik binary end to end: help, option errors, the console block of
// an image, and a failing image among good ones.

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "e2e_support.h"
#include "cli/options.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

TEST(TavrikRun, NoArgumentsPrintsTheHelpText) {
  std::ostringstream help;
  std::streambuf* old = std::cout.rdbuf(help.rdbuf());
  print_help();
  std::cout.rdbuf(old);
  const command_result run = run_tavrik({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, help.str());
}

TEST(TavrikRun, UnknownArgumentStopsBeforeAnyFileIsTouched) {
  temp_dir dir;
  const std::string common = dir.file("all.txt");
  write_file(common, "kept\n");
  for (const char* flag : {"-h", "-x1", "-k"}) {
    SCOPED_TRACE(flag);
    const command_result run = run_tavrik({"-k8", "1", "-k9", common, flag, "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Unknown argument.\n");
  }
  const command_result trailing = run_tavrik({"-k8", "1", "-k9", common, "-ka"});
  EXPECT_EQ(trailing.status, 1);
  EXPECT_EQ(trailing.out, "Unknown argument.\n");
  EXPECT_EQ(read_file(common), "kept\n");
}

TEST(TavrikRun, OptionsAloneOnlyEmptyTheCommonSpotFile) {
  temp_dir dir;
  const std::string common = dir.file("all.txt");
  write_file(common, "old lists\n");
  const command_result run = run_tavrik({"-k8", "1", "-k9", common});
  EXPECT_EQ(run.status, 2);  // no image among the arguments
  EXPECT_EQ(run.out, "If file '" + common + "' already exists, it is being deleted.\n");
  EXPECT_EQ(read_file(common), "");
}

TEST(TavrikRun, ConsoleBlockOfAGoodImageAfterAFailingOne) {
  temp_dir dir;
  const std::string bad = dir.file("bad.img");
  write_file(bad, "not an image at all");
  const std::string good = dir.file("good_001.img");
  ASSERT_TRUE(write_pattern(good, small_pattern()));
  const std::string stem = dir.file("good_001");

  const command_result run = run_tavrik({bad, good});
  EXPECT_EQ(run.status, 2);
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 11u) << run.out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Processing image file " + bad + " ......");
  EXPECT_EQ(lines[2], "!! Failed in reading image file.");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "Processing image file " + good + " ......");
  EXPECT_EQ(lines[5], "- Summarizing");
  EXPECT_EQ(lines[6], "- Output log message in file " + stem + ".log");
  const std::regex summary(
      "  #Spot: [ 0-9]{3}[0-9]  SpotQual: [ 0-9][0-9]  Resol: [ 0-9][0-9]\\.[0-9], "
      "[0-9 .]{4}  IceRing: [ 0-9][0-9], [0-9][0-9 ]  MaxOverPatch: [ 0-9]{2}[0-9]");
  EXPECT_TRUE(std::regex_match(lines[7], summary)) << lines[7];
  EXPECT_EQ(lines[7].size(), 82u);
  EXPECT_EQ(lines[8], "- Output processed image in JPEG format as file " + stem + ".spot.jpg");
  EXPECT_EQ(lines[9], "- Output original image in JPEG format as file " + stem + ".jpg");
  EXPECT_EQ(lines[10], "");

  // The log opens with the image name as given on the command line.
  const std::string log = read_file(stem + ".log");
  EXPECT_EQ(log.substr(0, good.size() + 2), good + "\n\n");
}

// The same pattern written as MAR345, MAR300 and SMV: the image-plate
// geometry (pixel size from the plate, beam at the plate centre) gives the
// same analysis, so the logs agree after their first line (the file name).
TEST(TavrikRun, ImagePlateFormatsAnalyseLikeSmv) {
  const struct {
    const char* format;
    int size;
  } plates[] = {{"mar345", 2300}, {"mar300", 2000}};
  for (const auto& plate : plates) {
    SCOPED_TRACE(plate.format);
    temp_dir dir;
    diffgen::pattern p;
    p.nslow = p.nfast = plate.size;
    p.seed = 21;
    p.ice_rings = {3.669};
    p.saturated_spots = 2;
    const diffgen::image img = diffgen::make_pattern(p);
    const std::string smv = dir.file("smv_001.img");
    const std::string mar = dir.file("mar_001.img");
    ASSERT_TRUE(diffgen::write_smv(smv, img, p, diffgen::smv_layout{}));
    const bool written = std::string(plate.format) == "mar345"
                             ? diffgen::write_mar345(mar, img, p, true)
                             : diffgen::write_mar300(mar, img, p, true, true);
    ASSERT_TRUE(written);

    const command_result run = run_tavrik({"-kb", "1", "-k8", "1", smv, mar});
    ASSERT_EQ(run.status, 0);
    const auto lines = split_lines(run.out);
    std::vector<std::string> summaries;
    for (const auto& line : lines) {
      if (line.rfind("  #Spot: ", 0) == 0) summaries.push_back(line);
    }
    ASSERT_EQ(summaries.size(), 2u) << run.out;
    EXPECT_EQ(summaries[0], summaries[1]);
    EXPECT_EQ(summaries[0].substr(0, 10), "  #Spot:  ");  // hundreds of spots

    const std::string smv_log = read_file(dir.file("smv_001.log"));
    const std::string mar_log = read_file(dir.file("mar_001.log"));
    EXPECT_EQ(smv_log.substr(smv_log.find('\n')), mar_log.substr(mar_log.find('\n')));
    // Spot positions are in mm from the image corner: the same on both.
    EXPECT_EQ(read_file(dir.file("smv_001.spot.txt")).substr(0, 60),
              read_file(dir.file("mar_001.spot.txt")).substr(0, 60));
  }
}

// A run of single images starts without the libraries of stacks (HDF5) and
// of the live run's network parts (ZeroMQ, the HTTP server): they and the
// many libraries they bring are a large part of a one-frame run's start.
TEST(TavrikRun, SingleImagesLoadNeitherStackNorNetworkLibraries) {
  temp_dir dir;
  const std::string image = dir.file("frame_001.img");
  ASSERT_TRUE(write_pattern(image, small_pattern()));
  const command_result run =
      run_shell("cd " + shell_quote(dir.path().string()) + " && LD_DEBUG=files " + shell_quote(TAVRIK_BIN) +
                " -ka 0 -kc 0 frame_001.img 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("file=libjpeg"), std::string::npos) << "no loader trace:\n" << run.out;
  for (const char* library : {"libzmq", "libcpp-httplib", "libhdf5", "libtavrik_"}) {
    EXPECT_EQ(run.out.find(library), std::string::npos) << library;
  }
}

}  // namespace

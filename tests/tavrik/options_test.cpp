// Option parsing, the help text and the image-argument rule.

#include "options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs parseargs on the given arguments (the program name is added).
void parse(std::vector<std::string> args, Kelvo::diffimage& image, userdata& settings) {
  args.insert(args.begin(), "tavrik");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  parseargs(static_cast<int>(args.size()), argv.data(), image, settings);
}

std::string captured_help() {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  print_help();
  std::cout.rdbuf(old);
  return captured.str();
}

TEST(HelpText, StartsAndEndsWithEmptyLinesAndKeepsTrailingBlanks) {
  const std::string help = captured_help();
  EXPECT_EQ(help.substr(0, 7), "\nNAME\n\n");
  const std::string last = "no smaller than this size.\n\n\n";
  ASSERT_GE(help.size(), last.size());
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
  EXPECT_NE(help.find("   tavrik [flag1 value1 [flag2 value2 [...]] filename1.img filename2.img ...\n"),
            std::string::npos);
  // Six lines carry one trailing blank after their full stop.
  const std::vector<std::string> with_blank = {
      "parameters are optional. \n", "uniquely identified. \n",
      "'originalfilename.spot.img'. \n", "border of a good spot. \n",
      "-k6     X position of beam center, in mm. \n", "-k7     Y position of beam center, in mm. \n"};
  for (const auto& tail : with_blank) {
    SCOPED_TRACE(tail);
    EXPECT_NE(help.find(tail), std::string::npos);
  }
  std::size_t blanks = 0;
  for (std::size_t p = help.find(" \n"); p != std::string::npos; p = help.find(" \n", p + 1)) {
    ++blanks;
  }
  EXPECT_EQ(blanks, 6u);
  std::size_t lines = 0;
  for (char c : help) lines += c == '\n';
  EXPECT_EQ(lines, 76u);
}

TEST(ParseArgs, EveryFlagReachesItsTarget) {
  Kelvo::diffimage image;
  userdata settings;
  parse({"-k3foo", "60000", "-k6", "-5", "-k7", "0", "-k8", "1", "-k9", "all.txt", "-ka", "no",
         "-kb", "2", "-kc", "0", "-kd", "1", "-ke", "7", "-s2", "3", "-s3", "20", "a.img"},
        image, settings);
  EXPECT_EQ(image.overload, 60000);
  EXPECT_DOUBLE_EQ(settings.beam_x, -5.0);
  EXPECT_DOUBLE_EQ(settings.beam_y, 0.0);
  EXPECT_TRUE(settings.out_mosflm);
  EXPECT_EQ(settings.mosflm_file, "all.txt");
  EXPECT_FALSE(settings.out_spotjpeg);  // "no" converts to 0
  EXPECT_TRUE(settings.out_spotimg);
  EXPECT_FALSE(settings.out_origjpeg);
  EXPECT_TRUE(settings.out_sigjpeg);
  EXPECT_TRUE(settings.out_sigimg);
  EXPECT_EQ(image.spotarea_min, 3);
  EXPECT_EQ(settings.spotbasearea, 20);
}

TEST(ParseArgs, LaterOccurrenceWinsAndValuesAreNeverOptions) {
  Kelvo::diffimage image;
  userdata settings;
  // "-ka" is the value of "-k9" here, not a flag.
  parse({"-k3", "100", "x.img", "-k3", " 42abc", "-k9", "-ka"}, image, settings);
  EXPECT_EQ(image.overload, 42);
  EXPECT_EQ(settings.mosflm_file, "-ka");
  EXPECT_TRUE(settings.out_spotjpeg);
}

TEST(ParseArgsDeathTest, UnknownOrIncompleteFlagsEndTheRun) {
  const std::vector<std::vector<std::string>> bad = {
      {"-k", "1"}, {"-h", "1"}, {"-x1", "1"}, {"-s4", "1"}, {"-", "1"}, {"-K3", "1"}, {"-k3"},
      {"a.img", "-ka"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    EXPECT_EXIT(
        {
          Kelvo::diffimage image;
          userdata settings;
          parse(args, image, settings);
        },
        testing::ExitedWithCode(1), "");
  }
}

TEST(ImageArgument, NeedsFiveCharactersEndingInImg) {
  const struct {
    const char* arg;
    bool image;
  } cases[] = {{"a.img", true},     {".img", false},  {"a.IMG", false}, {"/data/x_001.img", true},
               {"spots.img", true}, {"a.img2", false}, {"", false},      {"-k3", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(is_image_argument(c.arg), c.image);
  }
}

}  // namespace

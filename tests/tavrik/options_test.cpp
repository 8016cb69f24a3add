// Option parsing, the help text and the image-argument rule.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/long_options.h"

namespace {

// What parseargs made of a command line, with what it wrote.
struct parse_result {
  parse_status status;
  std::string out;
  std::string err;
};

// Runs parseargs on the given arguments (the program name is added).
parse_result parse(std::vector<std::string> args, Kelvo::diffimage& image, userdata& settings) {
  // args is a copy, and the pointers taken below point into its strings, so nothing may be added
  // to it after this insert.
  args.insert(args.begin(), "tavrik");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // Ends the array with a null pointer, as main's argv does; the count passed on comes from args
  // and leaves it out.
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  const parse_status status =
      parseargs(static_cast<int>(args.size()), argv.data(), image, settings);
  // The old buffers go back before this function returns, since out and err, which own the new
  // ones, end with it.
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {status, out.str(), err.str()};
}

// For tests that look only at the status and the printed text; the image and the settings are
// dropped.
parse_result parse(const std::vector<std::string>& args) {
  Kelvo::diffimage image;
  userdata settings;
  return parse(args, image, settings);
}

std::string captured_help() {
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  print_help();
  std::cout.rdbuf(old);
  return captured.str();
}

// The classic text comes first, unchanged; the long options follow it.
TEST(HelpText, StartsAndEndsWithEmptyLinesAndKeepsTrailingBlanks) {
  const std::string full = captured_help();
  const std::string block = long_options_help;
  // Guards the subtractions below, which would wrap round if the text were shorter than the block.
  ASSERT_GT(full.size(), block.size());
  EXPECT_EQ(full.substr(full.size() - block.size()), block);
  const std::string help = full.substr(0, full.size() - block.size());
  EXPECT_EQ(help.substr(0, 7), "\nNAME\n\n");
  const std::string last = "no smaller than this size.\n\n\n";
  ASSERT_GE(help.size(), last.size());
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
  EXPECT_NE(
      help.find("   tavrik [flag1 value1 [flag2 value2 [...]] filename1.img filename2.img ...\n"),
      std::string::npos);
  // Six lines carry one trailing blank after their full stop.
  const std::vector<std::string> with_blank = {"parameters are optional. \n",
                                               "uniquely identified. \n",
                                               "'originalfilename.spot.img'. \n",
                                               "border of a good spot. \n",
                                               "-k6     X position of beam center, in mm. \n",
                                               "-k7     Y position of beam center, in mm. \n"};
  for (const auto& tail : with_blank) {
    SCOPED_TRACE(tail);
    EXPECT_NE(help.find(tail), std::string::npos);
  }
  std::size_t blanks = 0;
  // Counts every blank before a line end in the classic text. A total of six means that the lines
  // listed above are the only ones.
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
  // -k3foo sets the overload because the text after the flag's own characters is ignored. Switches
  // take numbers, with nonzero as on: -kb 2 and -ke 7 turn their outputs on, while -ka 0 and -kc 0
  // turn theirs off. A value may begin with a dash, as -5 after -k6 does.
  parse({"-k3foo",  "60000", "-k6", "-5",  "-k7", "0",   "-k8",  "1",   "-k9",
         "all.txt", "-ka",   "0",   "-kb", "2",   "-kc", "0",    "-kd", "1",
         "-ke",     "7",     "-s2", "3",   "-s3", "20",  "a.img"},
        image, settings);
  EXPECT_EQ(image.overload, 60000);
  EXPECT_DOUBLE_EQ(settings.beam_x, -5.0);
  EXPECT_DOUBLE_EQ(settings.beam_y, 0.0);
  EXPECT_TRUE(settings.out_mosflm);
  EXPECT_EQ(settings.mosflm_file, "all.txt");
  EXPECT_FALSE(settings.out_spotjpeg);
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
  parse({"-k3", "100", "x.img", "-k3", "42", "-k9", "-ka"}, image, settings);
  // The second -k3 replaces 100 with 42, and the image name between the two makes no difference.
  // -ka is used up as the file name, so the spot JPEG switch keeps its default.
  EXPECT_EQ(image.overload, 42);
  EXPECT_EQ(settings.mosflm_file, "-ka");
  EXPECT_TRUE(settings.out_spotjpeg);
}

TEST(ParseArgs, UnknownOrIncompleteFlagsAreUsageErrors) {
  // Long options are matched whole, so --outdirx is unknown, whereas -k3foo passes as -k3. The
  // lone -k3, -ka and --json stand last on their command lines with no value to take.
  const std::vector<std::vector<std::string>> bad = {
      {"-k", "1"},  {"-h", "1"}, {"-x1", "1"},     {"-s4", "1"},       {"-", "1"},
      {"-K3", "1"}, {"-k3"},     {"a.img", "-ka"}, {"--outdirx", "d"}, {"--json"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    const parse_result r = parse(args);
    EXPECT_EQ(r.status, parse_status::usage_error);
    EXPECT_EQ(r.out, "Unknown argument.\n");
    // rfind from position 0 tests for a prefix only; the rest of the message is left open.
    EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << r.err;
  }
}

// A value of the wrong kind ends the run naming the flag and the value; a
// negative number is taken where it means something.
TEST(ParseArgs, OptionValuesAreCheckedWhole) {
  // Each args holds a flag and its value, since the checks below read args[0] and args[1].
  // Neighbouring rows mark the limits: shard 2/3 passes and 3/3 fails, so the index must stay
  // below the count, while --frames 0:3 fails because frames count from 1. A reversed range, a
  // step of 0 and an empty last frame are refused too. --jobs takes 0 but not -1, and -s2 even
  // takes -3.
  const struct {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {{{"-k3", "docex.img"}, false},   {{"-k3", "abc"}, false},
               {{"-k3", "60000x"}, false},      {{"-k3", " 60000"}, false},
               {{"-k3", "6e4"}, false},         {{"-k3", "60000"}, true},
               {{"-s2", "foo"}, false},         {{"-s2", "-3"}, true},
               {{"-ka", "yes"}, false},         {{"-ka", "2"}, true},
               {{"-k6", "-1"}, true},           {{"-k6", "1.5mm"}, false},
               {{"-k6", "nan"}, false},         {{"-k7", "1e2"}, true},
               {{"--jobs", "-1"}, false},       {{"--jobs", "0"}, true},
               {{"--shard", "3/3"}, false},     {{"--shard", "2/3"}, true},
               {{"--shard", "1"}, false},       {{"--frames", "5:2"}, false},
               {{"--frames", "1:9:2"}, true},   {{"--frames", "0:3"}, false},
               {{"--frames", "2:4:0"}, false},  {{"--frames", "1:"}, false},
               {{"--pixel-size", "0"}, false},  {{"--distance", "-100"}, false},
               {{"--wavelength", "0.98"}, true}, {{"--preview", "yes"}, false},
               {{"--publish", ""}, false},      {{"--serve", "8080x"}, false},
               {{"--serve", "70000"}, false},   {{"--serve", "127.0.0.1:0"}, true},
               {{"--serve-after", "-1"}, false}, {{"--serve-after", "2.5"}, false},
               {{"--serve-after", "30"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const parse_result r = parse(c.args);
    EXPECT_EQ(r.status == parse_status::run, c.accepted) << r.err;
    if (!c.accepted) {
      EXPECT_EQ(r.out, "Unknown argument.\n");
      // The end of the expected text is cut from the message itself, after the 8 characters of "
      // is not ", so only the program name, the flag, the value and that phrase are checked. The
      // wording of what was expected can change freely.
      EXPECT_EQ(r.err, "tavrik: " + c.args[0] + ": '" + c.args[1] + "' is not " +
                           r.err.substr(r.err.find(" is not ") + 8));
    }
  }
}

TEST(ParseArgs, LongOptionsReachTheirTargets) {
  Kelvo::diffimage image;
  userdata settings;
  const parse_result r =
      parse({"--outdir", "out", "--json", "-", "--frames", "2:20:3", "--pixel-size", "0.075",
             "--distance", "150", "--wavelength", "1.2", "--shard", "1/4", "--jobs", "3",
             "--preview", "1", "--publish", "tcp://*:5557", "--serve", "[::1]:8080",
             "--serve-after", "30"},
            image, settings);
  ASSERT_EQ(r.status, parse_status::run) << r.err;
  EXPECT_EQ(settings.outdir, "out");
  // A lone dash is taken as a value here and stored as it is.
  EXPECT_EQ(settings.json_file, "-");
  EXPECT_EQ(settings.frames.first, 2);
  EXPECT_EQ(settings.frames.last, 20);
  EXPECT_EQ(settings.frames.step, 3);
  EXPECT_DOUBLE_EQ(settings.pixel_size, 0.075);
  EXPECT_DOUBLE_EQ(settings.distance, 150.0);
  EXPECT_DOUBLE_EQ(settings.wavelength, 1.2);
  // 1/4 is split into index and count, just as 2:20:3 above becomes first, last and step.
  EXPECT_EQ(settings.shard_index, 1);
  EXPECT_EQ(settings.shard_count, 4);
  EXPECT_EQ(settings.jobs, 3);
  EXPECT_TRUE(settings.out_preview);
  EXPECT_EQ(settings.publish_endpoint, "tcp://*:5557");
  EXPECT_EQ(settings.serve, "[::1]:8080");
  EXPECT_EQ(settings.serve_after, 30);
  EXPECT_FALSE(settings.overload_given);
  // -k3 without a value is a usage error by itself, so these two lines show that --help and
  // --version win over it when they come first. An image name before --help does not matter.
  EXPECT_EQ(parse({"x.img", "--help", "-k3"}).status, parse_status::help);
  EXPECT_EQ(parse({"--version", "-k3"}).status, parse_status::version);
}

// The pages show the previews: --serve and --report turn them on, whatever
// --preview says.
TEST(ParseArgs, PagesTurnThePreviewsOn) {
  // The two rows with --preview 0 put it after --report and before --serve, so neither order lets
  // it turn the previews off. JSON rows and publishing leave them off.
  const struct {
    std::vector<std::string> args;
    bool previews;
  } cases[] = {{{"a.img"}, false},
               {{"--preview", "1"}, true},
               {{"--report", "r.html", "--preview", "0"}, true},
               {{"--preview", "0", "--serve", "0"}, true},
               {{"--json", "r.jsonl", "--publish", "tcp://*:5557"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Kelvo::diffimage image;
    userdata settings;
    ASSERT_EQ(parse(c.args, image, settings).status, parse_status::run);
    EXPECT_EQ(settings.out_preview, c.previews);
  }
}

// Image names in command-line order; other arguments and tavrik's own
// outputs named with a reason; option values under the classic rule only.
TEST(ParseArgs, SortsArgumentsIntoImagesAndNotes) {
  Kelvo::diffimage image;
  userdata settings;
  // list.img is the value of -k9 and still counts as an image, while OUT.IMG, the value of the
  // long option --outdir, does not and gets no note either.
  const parse_result r =
      parse({"b.img", "x.tif", "A.IMG", "-k9", "list.img", "x.h5.gz", "s_master.h5", "r.spot.img",
             "c.CBF", "q.Sig.Img", "t.sig.img.bz2", "--outdir", "OUT.IMG"},
            image, settings);
  ASSERT_EQ(r.status, parse_status::run);
  EXPECT_EQ(settings.images,
            (std::vector<std::string>{"b.img", "A.IMG", "list.img", "s_master.h5", "c.CBF"}));
  // Notes do not stop the run, as the status above shows. They keep the argument as typed and
  // follow command-line order. t.sig.img.bz2 is known as an output in spite of its .bz2 ending.
  EXPECT_EQ(settings.notes,
            (std::vector<std::string>{"x.tif: not an image name; skipped",
                                      "x.h5.gz: not an image name; skipped",
                                      "r.spot.img: an output of tavrik; not taken as an image",
                                      "q.Sig.Img: an output of tavrik; not taken as an image",
                                      "t.sig.img.bz2: an output of tavrik; not taken as an image"}));
}

TEST(ImageArgument, NameBeforeAnImageExtensionInAnyCaseCompressedOrNot) {
  // Something must stand before the extension, so .img and .img.gz fail. A .gz or .bz2 ending is
  // looked through for img, cbf and mar names, but not for h5 and nxs. Otherwise the last
  // extension decides, which is why x.gz.img passes. After mar there must be digits and nothing
  // else: mar2300 passes, while mar and mar23a fail.
  const struct {
    const char* arg;
    bool image;
  } cases[] = {{"a.img", true},     {".img", false},    {"a.IMG", true}, {"/data/x_001.img", true},
               {"spots.img", true}, {"a.img2", false},  {"", false},     {"-k3", false},
               {"x.cbf", true},     {"X.CBF", true},    {"x.h5", true},  {"x.NXS", true},
               {"x.tif", false},    {"x.img.gz", true},  {"x.CBF.BZ2", true},
               {"x.h5.gz", false},  {"x.nxs.bz2", false}, {"x.gz", false},    {".img.gz", false},
               {"x.tif.gz", false}, {"x.img.zst", false}, {"x.gz.img", true},
               {"example.mar2300", true}, {"x.MAR345", true}, {"x.mar3450.bz2", true},
               {"x.mar", false},    {"x.mar23a", false}, {".mar345", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(is_image_argument(c.arg), c.image);
  }
}

}  // namespace

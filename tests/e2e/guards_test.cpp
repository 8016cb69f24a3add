// The checks a run makes before it touches any file: no output over one of
// its inputs or over an image file, one set of products per image, an output
// folder that can be made; the run that was given no image, the warnings
// for odd values, and the geometry the log and standard error tell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "batch_run.h"
#include "compressed_copies.h"
#include "diffgen/diffgen.h"
#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

// The pattern keeps small_pattern's distance and ice ring but shrinks to 400 x 400 pixels and at
// most 150 spots. A different seed gives each file its own pixels. A false return means the file
// was not written, so callers assert on it.
bool write_small_image(const std::string& path, unsigned seed) {
  diffgen::pattern p = small_pattern(seed);
  p.nslow = p.nfast = 400;
  p.max_spots = 150;
  return write_pattern(path, p);
}

// Every file under `dir` (folders below it too) with its bytes.
std::map<std::string, std::string> snapshot(const temp_dir& dir) {
  // Two snapshots compare equal only if names and bytes both match, so a file that was added,
  // removed, emptied or rewritten with other bytes shows up. Times are not recorded.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    // fs::relative resolves symbolic links, so a link such as rows -> c.cbf lands on the key c.cbf
    // with the same bytes. Were a run to replace the link with a file of its own, a new key rows
    // would appear.
    const std::string name = fs::relative(entry.path(), dir.path()).string();
    // Folders get an entry too, so an output folder that a refused run had already made would
    // change the map even while empty.
    files[name] = entry.is_regular_file() ? read_file(entry.path().string()) : "(folder)";
  }
  return files;
}

// An empty part is found in any text, so a case that expects no message has to compare with ""
// instead.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder of inputs in every form a run may be given: SMV, CBF, a stack,
// an image-plate frame under the name its scanner gives, an SMV frame under
// a name no rule takes, and a file that is no image at all.
class InputFolder : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test and calls this first, so files that one test
  // adds never reach another. If an assertion here fails, the test body is not run.
  void SetUp() override {
    ASSERT_TRUE(write_small_image(dir.file("a.img"), 3));
    ASSERT_TRUE(write_small_image(dir.file("odd.dat"), 4));
    diffgen::pattern p = small_pattern(5);
    p.nslow = p.nfast = 400;
    ASSERT_TRUE(diffgen::write_cbf(dir.file("c.cbf"), diffgen::make_pattern(p), p, {}));
    diffgen::pattern plate = small_pattern(6);
    plate.nslow = plate.nfast = 600;
    ASSERT_TRUE(
        diffgen::write_mar345(dir.file("m.mar2300"), diffgen::make_pattern(plate), plate, false));
    std::string error;
    diffgen::pattern first = small_pattern(7);
    first.nslow = first.nfast = 200;
    ASSERT_TRUE(diffgen::write_nxmx(dir.file("s_master.h5"), first, {}, error)) << error;
    write_file(dir.file("junk.img"), "no image here\n");
    // Needs c.cbf on disk already, since it compresses that file's bytes; the two therefore hold
    // the same frame.
    write_file(dir.file("z.cbf.gz"), compressed_copies::gzip(read_file(dir.file("c.cbf"))));
  }

  // The two switched-off options come first and the test's own arguments after them. Relative
  // names in the arguments are files in dir, which is why the tests can read products back with
  // dir.file.
  batch_run run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-ka", "0", "-kc", "0"};
    all.insert(all.end(), args.begin(), args.end());
    return run_batch_command(dir.path().string(), all, scratch);
  }

  temp_dir dir;
  // Handed to run_batch_command apart from dir, so that whatever lands here stays out of the
  // snapshots of dir.
  temp_dir scratch;
};

// The cases share one folder and one snapshot: a refused run must leave the folder exactly as it
// was, and a case that changed something would make the later ones fail as well.
TEST_F(InputFolder, AnOutputNamingAnInputIsRefusedAndNothingIsTouched) {
  // The target is relative and so resolves inside dir. Writing to rows would write through to
  // c.cbf, an input whose name the option does not show.
  fs::create_symlink("c.cbf", dir.file("rows"));
  // With -kb, a.img's product is a.spot.img. As a hard link it shares its contents with junk.img,
  // so comparing names alone would not reveal the clash.
  fs::create_hard_link(dir.file("junk.img"), dir.file("a.spot.img"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // The file name forgotten after the option: the next image taken instead.
      {{"--json", "c.cbf", "a.img"}, "--json c.cbf: a name tavrik takes as an image"},
      {{"--report", "a.img", "c.cbf"}, "--report a.img: one of the run's images"},
      {{"--report", "new.h5", "c.cbf"}, "--report new.h5: a name tavrik takes as an image"},
      {{"--json", "s_master.h5", "a.img"}, "--json s_master.h5: a name tavrik takes as an image"},
      {{"--json", "missing.cbf", "a.img"}, "--json missing.cbf: a name tavrik takes as an image"},
      {{"--json", "./a.img", "a.img"}, "--json ./a.img: one of the run's images"},
      {{"--json", "rows", "c.cbf"}, "--json rows: one of the run's images"},
      // Refused by its contents (once MAR345 names are image names, by its name too).
      {{"--json", "m.mar2300", "a.img"}, "--json m.mar2300: "},
      {{"--report", "odd.dat", "a.img"}, "--report odd.dat: an image file"},
      {{"--json", "-", "--report", "s_master.h5", "a.img"}, "--report s_master.h5"},
      {{"-k8", "1", "-k9", "c.cbf", "a.img"}, "-k9 c.cbf: an image file"},
      {{"-k8", "1", "-k9", "a.img", "c.cbf"}, "-k9 a.img: an image file"},
      {{"-k8", "1", "-k9", "odd.dat", "a.img"}, "-k9 odd.dat: an image file"},
      {{"-k8", "1", "-k9", "m.mar2300", "a.img"}, "-k9 m.mar2300: an image file"},
      {{"--json", "z.cbf.gz", "a.img"}, "--json z.cbf.gz: "},
      {{"-k8", "1", "-k9", "z.cbf.gz", "a.img"}, "-k9 z.cbf.gz: an image file"},
      // A run's own image, even one no reader takes, is never emptied.
      {{"-k8", "1", "-k9", "./junk.img", "junk.img"}, "-k9 ./junk.img: one of the run's images"},
      {{"-k8", "1", "-k9", "junk.img", "junk.img"}, "-k9 junk.img: one of the run's images"},
      // a.spot.img is junk.img under another name.
      {{"-kb", "1", "a.img", "junk.img"},
       "a.img: its product a.spot.img (-kb) is one of the run's inputs"},
  };
  // Taken after both links are made, so they count as part of the untouched state.
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    // Reads three arguments, so each case in the table must have at least that many.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const batch_run refused = run(c.args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, "tavrik: " + c.err)) << refused.err;
    EXPECT_EQ(refused.out, "");
    // A plain truth check keeps a failure message short; EXPECT_EQ would print both maps, image
    // bytes included.
    EXPECT_TRUE(snapshot(dir) == before);
  }
}

// Here spots.img is named only as the value of -k9 and holds no image, so the run goes ahead,
// unlike the junk.img cases above, where the same file is also given as an image. The list is
// emptied, reading it as an image fails, and that failure makes the status 2 although a.img is
// analysed.
TEST_F(InputFolder, AnOldSpotListUnderAnImageNameIsStillEmptiedAndThenFailsToRead) {
  write_file(dir.file("spots.img"), "old spot list\n");
  const batch_run kept = run({"-k8", "1", "-k9", "spots.img", "a.img"});
  EXPECT_EQ(kept.status, 2);
  EXPECT_TRUE(contains(kept.out, "If file 'spots.img' already exists, it is being deleted.\n"));
  EXPECT_TRUE(contains(kept.err, "tavrik: spots.img: not a known image format\n")) << kept.err;
  const std::string list = read_file(dir.file("spots.img"));
  // Together the two checks show that the old text was dropped and new text written, not merely
  // that the file was cleared.
  EXPECT_FALSE(contains(list, "old spot list"));
  EXPECT_FALSE(list.empty());  // a.img's spots
}

// The first run makes a.spot.img and a.sig.img; the second is given them as arguments beside
// a.img. They are passed over as tavrik's own outputs, so they do not count as inputs that a.img's
// products would overwrite, and the status stays 0.
TEST_F(InputFolder, ARunOverItsOwnEarlierProductsStillWorks) {
  const batch_run first = run({"-kb", "1", "-ke", "1", "a.img"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string marked = read_file(dir.file("a.spot.img"));
  const batch_run again =
      run({"-kb", "1", "-ke", "1", "a.img", "a.spot.img", "a.sig.img", "--json", "rows.jsonl"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "a.spot.img: an output of tavrik; not taken as an image"));
  EXPECT_EQ(read_file(dir.file("a.spot.img")), marked);
}

// Products are named after the image without its folder and suffix, so x.img and x.cbf both lead
// to x.log. The pairs differ by suffix, by letter case, by compression or only by the spelling of
// the path.
TEST_F(InputFolder, ImagesSharingProductNamesAreRefusedWhateverTheOptions) {
  fs::copy_file(dir.file("a.img"), dir.file("x.img"));
  fs::copy_file(dir.file("c.cbf"), dir.file("x.cbf"));
  // copy_file throws if the target exists, so this needs a file system that keeps x.img and x.IMG
  // apart.
  fs::copy_file(dir.file("c.cbf"), dir.file("x.IMG"));
  // The folder must exist for sub/../a.img to lead to a.img, because the system walks through sub
  // on the way.
  fs::create_directory(dir.file("sub"));
  fs::copy_file(dir.file("z.cbf.gz"), dir.file("c.cbf.gz"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"x.img", "x.cbf"}, "tavrik: x.img and x.cbf would write products of the same name\n"},
      {{"--jobs", "2", "x.img", "x.cbf"}, "tavrik: x.img and x.cbf would write products"},
      {{"--outdir", "out", "x.img", "x.cbf"}, "tavrik: --outdir out: x.img and x.cbf would"},
      {{"--outdir", "out", "--jobs", "2", "x.img", "x.cbf"}, "x.img and x.cbf would"},
      {{"x.img", "x.IMG"}, "tavrik: x.img and x.IMG would write products"},
      {{"c.cbf", "c.cbf.gz"}, "tavrik: c.cbf and c.cbf.gz would write products"},
      {{"x.img", "./x.img"}, "tavrik: x.img and ./x.img would write products"},
      {{"a.img", "sub/../a.img"}, "tavrik: a.img and sub/../a.img would write products"},
  };
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const batch_run refused = run(c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, c.err)) << refused.err;
    // Also shows that --outdir out was not created before the refusal, as the snapshot lists
    // folders.
    EXPECT_TRUE(snapshot(dir) == before);
  }
}

// Covers a file in the folder's place, a file further up the path, and a place under /proc where
// no folder can be made. For the last one only the start of the message is checked.
TEST_F(InputFolder, AnOutputFolderThatCannotBeMadeStopsTheRunFirst) {
  write_file(dir.file("all.txt"), "kept\n");
  const struct {
    std::string outdir;
    std::string err;
  } cases[] = {
      {"c.cbf", "tavrik: --outdir c.cbf: an existing file, not a folder\n"},
      {"c.cbf/deeper", "tavrik: --outdir c.cbf/deeper: c.cbf is not a folder\n"},
      {"/proc/self/no/such", "tavrik: --outdir /proc/self/no/such: "},
  };
  const auto before = snapshot(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outdir);
    // The run also names a --json file and a -k9 list. An unchanged snapshot shows that the folder
    // is checked before rows.jsonl is created and before all.txt is emptied.
    const batch_run refused =
        run({"--outdir", c.outdir, "--json", "rows.jsonl", "-k8", "1", "-k9", "all.txt", "a.img"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, c.err)) << refused.err;
    EXPECT_TRUE(snapshot(dir) == before);
  }
}

// Neither notes.txt nor a.spot.img is created for this test, and 50000 is consumed as the value of
// -k3, so the first three runs are left without an image.
TEST_F(InputFolder, ARunGivenNoImageSaysSo) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"notes.txt"}, 2},
      {{"a.spot.img"}, 2},
      {{"-k3", "50000"}, 2},
      {{"--shard", "3/4", "a.img", "c.cbf"}, 0},  // a shard with nothing to do has not failed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const batch_run idle = run(c.args);
    EXPECT_EQ(idle.status, c.status);
    // Comparing two truth values checks both directions: the message must appear with status 2 and
    // must be absent for the idle shard.
    EXPECT_EQ(contains(idle.err, "tavrik: no image among the arguments\n"), c.status == 2)
        << idle.err;
    EXPECT_EQ(idle.out, "");
  }
}

TEST_F(InputFolder, ValuesThatMakeLittleSenseAreWarnedAboutAndKept) {
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"-k3", "0"}, "tavrik: -k3 0: at or below 0, every pixel counts as overloaded\n"},
      {{"-k3", "-7"}, "tavrik: -k3 -7: at or below 0"},
      {{"-s2", "-5"}, "tavrik: -s2 -5: below 1"},
      {{"-s2", "0"}, "tavrik: -s2 0: below 1"},
      {{"-s3", "0"}, "tavrik: -s3 0: below 1"},
      {{"-k3", "1", "-s2", "1", "-s3", "1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back("a.img");
    const batch_run warned = run(args);
    EXPECT_EQ(warned.status, 0);
    EXPECT_TRUE(contains(warned.out, "  #Spot: "));  // the analysis still runs
    // The last case sets each option to 1, the lowest value that draws no warning, and so expects
    // nothing at all on standard error.
    if (c.warning.empty()) {
      EXPECT_EQ(warned.err, "");
    } else {
      // rfind from position 0 can match only at the start, so the warning has to be the first
      // thing on standard error.
      EXPECT_EQ(warned.err.rfind(c.warning, 0), 0u) << warned.err;
    }
  }
  // A count of zero spots shows that -5 was really used and not replaced by a default.
  EXPECT_TRUE(contains(run({"-s2", "-5", "a.img"}).out, "  #Spot:    0 "));
}

// Only the beam centre is given, so the log must name the command line for its two values and
// still name a path in the file for the pixel size.
TEST_F(InputFolder, GeometryFromTheCommandLineIsNamedInTheLog) {
  const batch_run given = run({"-k6", "7.5", "-k7", "8", "s_master.h5"});
  ASSERT_EQ(given.status, 0) << given.err;
  // Frames of a stack get numbered products: s_master.h5 loses _master and gains the frame number
  // in six digits.
  const std::string log = read_file(dir.file("s_000001.log"));
  EXPECT_TRUE(contains(log,
                       "; beam centre x (slow): command line (-k6); "
                       "beam centre y (fast): command line (-k7); count cutoff: "))
      << log;
  EXPECT_TRUE(contains(log, "\nGeometry sources:\npixel size: /entry/")) << log;
}

TEST(Geometry, AFrameSkippedForWantOfGeometryNamesTheOptionsThatGiveIt) {
  temp_dir dir;
  temp_dir scratch;
  ASSERT_TRUE(write_small_image(dir.file("bare.img"), 3));
  std::string bytes = read_file(dir.file("bare.img"));
  for (const std::string key : {"PIXEL_SIZE=", "DISTANCE="}) {
    const auto at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    // PIXEL_SIZE= becomes XIXEL_SIZE= and DISTANCE= becomes XISTANCE=. Inserting or deleting bytes
    // instead would shift the pixel data away from the offset the header declares.
    bytes[at] = 'X';  // a key no reader knows, of the same length
  }
  write_file(dir.file("bare.img"), bytes);
  const batch_run skipped = run_batch_command(dir.path().string(), {"bare.img"}, scratch);
  EXPECT_EQ(skipped.status, 2);
  // Standard output names just the pixel size, while standard error lists the options for both
  // missing values, so one more run is enough to supply them.
  EXPECT_TRUE(
      contains(skipped.out, "!! Image header gives no usable pixel size. Image skipped.\n"));
  EXPECT_TRUE(contains(skipped.err,
                       "tavrik: bare.img: give what the header lacks with "
                       "--pixel-size MM, --distance MM\n"))
      << skipped.err;
  const batch_run given = run_batch_command(
      dir.path().string(), {"--pixel-size", "0.1", "--distance", "80", "bare.img"}, scratch);
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err, "");
}

// A real Eiger data file holds pixels but no geometry: skipped with the
// options named, analysed once they are given, and the log says so.
TEST(Geometry, ARealDataFileTakesItsGeometryFromTheCommandLine) {
  const std::string frame = std::string(TAVRIK_REAL_DATA_DIR) + "/eiger4m_frame_bslz4.h5";
  if (!fs::exists(frame))
    GTEST_SKIP() << "real detector frames are not at " << TAVRIK_REAL_DATA_DIR;
  temp_dir dir;
  temp_dir scratch;
  // The link lets the run work in the temporary folder, where e_000001.log then appears, rather
  // than beside the real data.
  fs::create_symlink(frame, dir.file("e.h5"));
  const batch_run skipped = run_batch_command(dir.path().string(), {"e.h5"}, scratch);
  EXPECT_EQ(skipped.status, 2);
  // The message names the frame as well as the file, and asks for the wavelength too, which the
  // SMV frame above still had in its header.
  EXPECT_TRUE(contains(skipped.err,
                       "tavrik: e.h5 frame 1: give what the header lacks with "
                       "--pixel-size MM, --distance MM, --wavelength A\n"))
      << skipped.err;
  const batch_run given = run_batch_command(dir.path().string(),
                                            {"-ka", "0", "-kc", "0", "--pixel-size", "0.075",
                                             "--distance", "120", "--wavelength", "1", "e.h5"},
                                            scratch);
  EXPECT_EQ(given.status, 0) << given.err;
  // The expected text stops after the beam centre's label because no option gave that value here.
  EXPECT_TRUE(contains(read_file(dir.file("e_000001.log")),
                       "\nGeometry sources:\npixel size: command line (--pixel-size); "
                       "distance: command line (--distance); "
                       "wavelength: command line (--wavelength); beam centre x (slow): "));
}

}  // namespace

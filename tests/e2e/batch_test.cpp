// Runs the way pipelines use them: output folder, result rows, exit status,
// option-value errors, ignored arguments, read-failure reasons and geometry
// warnings.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "batch_run.h"
#include "diffgen/diffgen.h"
#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

// Rewrites the header of an SMV file in place: `line` goes before the
// closing brace, in the padding, so the header keeps its length.
void add_header_line(const std::string& path, const std::string& line) {
  // The first closing brace in the file is taken as the end of the header, which holds because the
  // header text comes before the pixel data.
  std::string bytes = read_file(path);
  const auto brace = bytes.find('}');
  ASSERT_NE(brace, std::string::npos);
  // As many bytes are dropped after the brace as the line will add before it. The 20 bytes of
  // "COUNT_CUTOFF=30000;\n" cost 20 bytes of padding, so the pixel data stays at its offset. The
  // padding must be at least that long, or the erase would reach into the pixels. Erasing comes
  // first because the insertion moves the brace and would make its index stale.
  bytes.erase(brace + 1, line.size());
  bytes.insert(brace, line);
  write_file(path, bytes);
}

// Renames a header key to one of the same length that no reader knows.
void hide_header_key(const std::string& path, const std::string& key, const std::string& unknown) {
  std::string bytes = read_file(path);
  const auto at = bytes.find(key + "=");
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  ASSERT_NE(at, std::string::npos);
  // The two names must be equally long, as BEAM_CENTER_X and BEAM_CENTRE_X are with 13 characters
  // each; otherwise everything after the key, pixels included, would shift.
  bytes.replace(at, key.size(), unknown);
  write_file(path, bytes);
}

// The seed varies the pattern and the size sets both sides. The default of 400 is large enough to
// be analysed, while the tests pass 100 to get an image that is skipped as too small.
bool write_small_image(const std::string& path, unsigned seed, int size = 400) {
  diffgen::pattern p = small_pattern(seed);
  p.nslow = p.nfast = size;
  p.max_spots = 150;
  return write_pattern(path, p);
}

// The figures of a log line "LABEL   v1   v2 ...", after its 40-character label.
std::vector<std::string> log_fields(const std::string& log, const std::string& label) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 matches only at the start of the line, so a label quoted further along
    // is passed over. The first matching line wins.
    if (line.rfind(label, 0) != 0) continue;
    // The label column is cut by width and not by the label's length, since callers pass only the
    // beginning of a label. A matching line must have at least 40 characters, or substr throws.
    std::istringstream fields(line.substr(40));
    std::vector<std::string> values;
    for (std::string v; fields >> v;) values.push_back(v);
    return values;
  }
  // An empty list means that no line starts with the label; callers index the result directly, so
  // they need a log that has the line.
  return {};
}

// Prints a figure with a set number of decimals so that it can be compared as text with the log.
// An unrounded 3.6694 from a row equals a logged "3.67" only after this step.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The order counts as well as the names: the test compares this list with the keys of a row parsed
// as ordered_json, which keeps them as written. A key added to the rows needs its place here too.
const std::vector<std::string> row_keys = {"file",
                                           "frame",
                                           "index",
                                           "total",
                                           "status",
                                           "message",
                                           "spots",
                                           "spot_quality",
                                           "resolution_1",
                                           "resolution_2",
                                           "ice_rings",
                                           "ice_ring_max_strength",
                                           "ice_ring_summary",
                                           "max_overload_patch",
                                           "local_maxima",
                                           "underload",
                                           "overload",
                                           "pixel_size_mm",
                                           "distance_mm",
                                           "wavelength_a",
                                           "beam_x_mm",
                                           "beam_y_mm",
                                           "outputs",
                                           "output_errors",
                                           "tavrik_version",
                                           "seconds",
                                           "series_id",
                                           "series_unique_id",
                                           "finished_at"};

// Every key in its place; the figures of an analysed image equal the log's
// after the log's rounding.
void expect_row_matches_log(const nlohmann::ordered_json& row, const std::string& log) {
  // Stops before any figure is looked up when the log is missing or empty, as the lookups below
  // index into what log_fields finds.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(std::to_string(row["local_maxima"].get<long long>()),
            log_fields(log, "1) total number of local maximas")[0]);
  EXPECT_EQ(std::to_string(row["spots"].get<long long>()),
            log_fields(log, "2) total number of spots")[0]);
  // The quality is the seventh figure after the label column, unlike the counts around it, which
  // come first on their lines.
  EXPECT_EQ(std::to_string(row["spot_quality"].get<int>()), log_fields(log, "3) spot quality")[6]);
  const auto resolution = log_fields(log, "4) resolution boundary");
  EXPECT_EQ(fixed(row["resolution_1"].get<double>(), 2), resolution[0]);
  EXPECT_EQ(fixed(row["resolution_2"].get<double>(), 2), resolution[1]);
  EXPECT_EQ(std::to_string(row["max_overload_patch"].get<long long>()),
            log_fields(log, "5) overloaded patch")[0]);
  // One log line carries three ring figures in a fixed order: the number of rings, the greatest
  // strength with two decimals, and the summary.
  const auto rings = log_fields(log, "6) icerings");
  EXPECT_EQ(std::to_string(row["ice_rings"].get<long long>()), rings[0]);
  EXPECT_EQ(fixed(row["ice_ring_max_strength"].get<double>(), 2), rings[1]);
  EXPECT_EQ(std::to_string(row["ice_ring_summary"].get<int>()), rings[2]);
  EXPECT_EQ(std::to_string(row["overload"].get<int>()), log_fields(log, "overload pixelvalue:")[0]);
  EXPECT_EQ(std::to_string(row["underload"].get<int>()),
            log_fields(log, "underload pixelvalue (calculated):")[0]);
}

// One run over five images gives a row of each kind: two analysed frames in different formats, one
// too small, one unreadable, and one whose header carries its own cutoff and geometry note. The
// expectations below address the rows by position, so the order of the arguments matters.
TEST(Batch, JsonRowsCarryEveryKeyAndTheLogsFigures) {
  temp_dir dir;
  temp_dir scratch;
  ASSERT_TRUE(write_pattern(dir.file("s_001.img"), small_pattern(3)));
  diffgen::pattern plate = small_pattern(4);
  plate.nslow = plate.nfast = 600;
  ASSERT_TRUE(
      diffgen::write_mar345(dir.file("m_001.img"), diffgen::make_pattern(plate), plate, false));
  ASSERT_TRUE(write_small_image(dir.file("tiny.img"), 5, 100));
  write_file(dir.file("bad.img"), "not an image");
  ASSERT_TRUE(write_small_image(dir.file("cut_001.img"), 6));
  // Each call inserts just before the brace, so the second line lands after this one and both take
  // their room from the same padding.
  add_header_line(dir.file("cut_001.img"), "COUNT_CUTOFF=30000;\n");
  add_header_line(dir.file("cut_001.img"), "GEOMETRY_SOURCES=distance: --distance;\n");

  const batch_run run = run_batch_command(
      dir.path().string(),
      {"--json", "rows.jsonl", "s_001.img", "m_001.img", "tiny.img", "bad.img", "cut_001.img"},
      scratch);
  // Three of the five images are analysed, yet the skipped and the unreadable one decide the
  // status of the whole run.
  EXPECT_EQ(run.status, 2);
  const auto rows = json_rows(read_file(dir.file("rows.jsonl")));
  ASSERT_EQ(rows.size(), 5u);
  const char* statuses[] = {"ok", "ok", "skipped", "unreadable", "ok"};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<std::string> keys;
    for (const auto& item : rows[k].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, row_keys);
    // The index counts from 0 over all the images given, so the last of the five has index 4, and
    // images that were not analysed keep their place.
    EXPECT_EQ(rows[k]["index"], k);
    EXPECT_EQ(rows[k]["total"], 5);
    EXPECT_TRUE(rows[k]["frame"].is_null());
    EXPECT_EQ(rows[k]["status"], statuses[k]);
    EXPECT_EQ(rows[k]["tavrik_version"], "0.1.0");
    EXPECT_GE(rows[k]["seconds"].get<double>(), 0.0);
    EXPECT_TRUE(rows[k]["series_id"].is_null());
    EXPECT_TRUE(rows[k]["series_unique_id"].is_null());
    // UTC with milliseconds, e.g. 2026-12-17T03:12:55.123Z.
    EXPECT_TRUE(std::regex_match(rows[k]["finished_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << rows[k]["finished_at"];
  }
  // Only the analysed images have a log to compare with. The stem is the name less its four
  // characters ".img", so s_001.img leads to s_001.log.
  for (std::size_t k : {0u, 1u, 4u}) {
    SCOPED_TRACE(rows[k]["file"].get<std::string>());
    const std::string file = rows[k]["file"].get<std::string>();
    const std::string stem = file.substr(0, file.size() - 4);
    expect_row_matches_log(rows[k], read_file(dir.file(stem + ".log")));
    EXPECT_TRUE(rows[k]["message"].is_null());
    // The comparison is of arrays, so the order in which the products are listed is checked too:
    // log, spot picture, then plain picture.
    EXPECT_EQ(rows[k]["outputs"],
              nlohmann::ordered_json({stem + ".log", stem + ".spot.jpg", stem + ".jpg"}));
    EXPECT_EQ(rows[k]["output_errors"], nlohmann::ordered_json::array());
  }
  EXPECT_DOUBLE_EQ(rows[0]["pixel_size_mm"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(rows[0]["distance_mm"].get<double>(), 80.0);
  EXPECT_DOUBLE_EQ(rows[0]["beam_x_mm"].get<double>(), 51.25);
  EXPECT_EQ(rows[0]["overload"], 65535);
  EXPECT_EQ(rows[4]["overload"], 30000);  // the image's own count cutoff
  // The note put into the header as GEOMETRY_SOURCES must come out as the closing lines of the
  // log, with its own heading.
  const std::string sources = "\nGeometry sources:\ndistance: --distance\n";
  const std::string cut_log = read_file(dir.file("cut_001.log"));
  // Without this check a shorter log would make the subtraction below wrap round, as sizes are
  // unsigned, and substr would throw instead of the test failing plainly.
  ASSERT_GT(cut_log.size(), sources.size());
  EXPECT_EQ(cut_log.substr(cut_log.size() - sources.size()), sources);
  EXPECT_NE(rows[2]["message"].get<std::string>().find("too small"), std::string::npos);
  EXPECT_TRUE(rows[2]["spots"].is_null());
  EXPECT_EQ(rows[3]["message"], "not a known image format");
  // An image not analysed has no geometry in its row, even one whose header
  // gave values (the skipped image's header gives a pixel size).
  for (std::size_t k : {2u, 3u}) {
    for (const char* key :
         {"pixel_size_mm", "distance_mm", "wavelength_a", "beam_x_mm", "beam_y_mm"}) {
      EXPECT_TRUE(rows[k][key].is_null()) << statuses[k] << " row, " << key;
    }
  }

  // -k3 on the command line wins over the image's cutoff.
  const batch_run given = run_batch_command(
      dir.path().string(), {"-k3", "50000", "--json", "-", "cut_001.img"}, scratch);
  EXPECT_EQ(given.status, 0);
  // With "--json -" standard output must hold rows and nothing else: json_rows parses every line
  // of it, and a stray console line would throw.
  const auto given_rows = json_rows(given.out);
  ASSERT_EQ(given_rows.size(), 1u);
  EXPECT_EQ(given_rows[0]["overload"], 50000);
  // With --json - the console block goes to standard error.
  EXPECT_NE(given.err.find("Processing image file cut_001.img ......\n"), std::string::npos);
}

// Covers the three exit statuses: 0 when all images are analysed, 2 when some image is missing,
// refused or skipped, and 1 when the arguments themselves are wrong. One good image beside a
// missing one still gives 2.
TEST(Batch, ExitStatusFollowsTheWorstImage) {
  temp_dir dir;
  temp_dir scratch;
  ASSERT_TRUE(write_small_image(dir.file("good_001.img"), 7));
  ASSERT_TRUE(write_small_image(dir.file("tiny.img"), 7, 100));
  // A folder with an image's name gets past the check on names, so it reaches the later one for
  // ordinary files.
  fs::create_directory(dir.file("folder.img"));
  // In the two cases with status 1 an option lacks its value: -k3 takes the following image name
  // as its number and rejects it, and -s2 stands last with nothing after it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // a line expected on standard error
  } cases[] = {
      {{"-ka", "0", "-kc", "0", "good_001.img"}, 0, ""},
      {{"-ka", "0", "-kc", "0", "good_001.img", "missing.img"},
       2,
       "tavrik: missing.img: not found\n"},
      {{"folder.img"}, 2, "tavrik: folder.img: not an ordinary file\n"},
      {{"tiny.img"}, 2, ""},
      {{"x.tif"}, 2, "tavrik: x.tif: not an image name; skipped\n"},
      {{"good_001.spot.img"},
       2,
       "tavrik: good_001.spot.img: an output of tavrik; not taken as an image\n"},
      {{"-k3", "good_001.img"}, 1, "tavrik: -k3: 'good_001.img' is not a whole number\n"},
      {{"good_001.img", "-s2"}, 1, "tavrik: -s2: value missing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const batch_run run = run_batch_command(dir.path().string(), c.args, scratch);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // An empty expectation means that standard error is not checked for this case, not that it
    // must be empty.
    if (!c.err.empty()) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // Wrong arguments end the run before any image is processed: standard output holds this one
    // line and no console block, even where a good image was named.
    if (c.status == 1) {
      EXPECT_EQ(run.out, "Unknown argument.\n");
    }
  }
  // A name in another letter case is an image.
  fs::copy_file(dir.file("good_001.img"), dir.file("UPPER_001.IMG"));
  const batch_run upper = run_batch_command(dir.path().string(), {"UPPER_001.IMG"}, scratch);
  EXPECT_EQ(upper.status, 0);
  EXPECT_TRUE(fs::exists(dir.file("UPPER_001.log")));
}

TEST(Batch, MissingOrOutlyingBeamCentreIsWarnedAbout) {
  temp_dir dir;
  temp_dir scratch;
  ASSERT_TRUE(write_small_image(dir.file("nobeam_001.img"), 8));
  // The British spelling has the same length but is not a key the reader knows, so the frame reads
  // normally and only lacks its beam centre.
  hide_header_key(dir.file("nobeam_001.img"), "BEAM_CENTER_X", "BEAM_CENTRE_X");
  ASSERT_TRUE(write_small_image(dir.file("beam_001.img"), 8));
  const std::string no_beam = "tavrik: nobeam_001.img: the header gives no beam centre";
  const std::string outside = "tavrik: beam_001.img: the beam centre (";
  // The pairs differ only in what the command line adds. Giving -k6 alone is enough to silence the
  // warning about a missing centre, and a centre from the command line is checked against the
  // image even when the header has a good one.
  const struct {
    std::vector<std::string> args;
    std::string warning;
  } cases[] = {
      {{"nobeam_001.img"}, no_beam},
      {{"-k6", "20", "nobeam_001.img"}, ""},
      {{"-k6", "200", "-k7", "20", "beam_001.img"}, outside},
      {{"beam_001.img"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args.front());
    // The lambda is called on the spot so that the argument list can be built in steps while the
    // result stays const. The case's own options follow the common ones.
    const batch_run warned = [&] {
      std::vector<std::string> args = {"-ka", "0", "-kc", "0"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return run_batch_command(dir.path().string(), args, scratch);
    }();
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.out.find("  #Spot: "), std::string::npos);  // the analysis goes on
    if (c.warning.empty()) {
      // The whole of standard error must be empty here, so an unrelated warning fails the case as
      // well.
      EXPECT_EQ(warned.err, "");
    } else {
      // The warning must open standard error, not merely occur in it; only its beginning is
      // compared, as the rest carries figures.
      EXPECT_EQ(warned.err.rfind(c.warning, 0), 0u) << warned.err;
    }
  }
}

TEST(Batch, OutdirTakesEveryProductAndRefusesSharedNames) {
  temp_dir dir;
  temp_dir scratch;
  fs::create_directory(dir.file("a"));
  fs::create_directory(dir.file("b"));
  ASSERT_TRUE(write_small_image(dir.file("a/x_001.img"), 9));
  ASSERT_TRUE(write_small_image(dir.file("b/x_001.img"), 10));
  ASSERT_TRUE(write_small_image(dir.file("b/y_001.img"), 11));
  write_file(dir.file("all.txt"), "kept\n");

  // Both images are called x_001.img, so in one output folder their products would overwrite each
  // other. The run must refuse before it touches anything: the folder is not created, and the
  // existing file given to -k9 keeps its content.
  const batch_run clash = run_batch_command(
      dir.path().string(),
      {"--outdir", "out", "-k8", "1", "-k9", "all.txt", "a/x_001.img", "b/x_001.img"}, scratch);
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find("a/x_001.img and b/x_001.img"), std::string::npos) << clash.err;
  EXPECT_FALSE(fs::exists(dir.file("out")));
  EXPECT_EQ(read_file(dir.file("all.txt")), "kept\n");

  // Neither out nor out/deeper exists at this point, as the refused run left nothing behind, so
  // the run has to create both levels. The base names differ this time, which is what lets it go
  // ahead.
  const batch_run run = run_batch_command(
      dir.path().string(),
      {"--outdir", "out/deeper", "-kb", "1", "-k8", "1", "a/x_001.img", "b/y_001.img"}, scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* product : {"x_001.log", "x_001.jpg", "x_001.spot.jpg", "x_001.spot.img",
                              "x_001.spot.txt", "y_001.log"}) {
    EXPECT_TRUE(fs::is_regular_file(dir.file(std::string("out/deeper/") + product))) << product;
  }
  EXPECT_NE(run.out.find("- Output log message in file out/deeper/x_001.log\n"), std::string::npos);
  // With an output folder nothing may be left beside the image, which is what makes read-only
  // image folders usable.
  EXPECT_FALSE(fs::exists(dir.file("a/x_001.log")));
}

// Root writes through read-only modes, so the run goes as an unprivileged
// user; the image folder is then read-only to it.
TEST(Batch, ReadOnlyImageFolderStillGivesEveryVerdict) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run tavrik as the user nobody";
  if (run_program("sh", {"-c", "command -v setpriv"}).status != 0) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  // A copy of the binary, so that a private build folder does not keep the
  // user out.
  temp_dir program;
  // Other users need read and search permission on the folder to start the copied binary from it.
  chmod(program.path().c_str(), 0755);
  const std::string tavrik = program.file("tavrik");
  fs::copy_file(TAVRIK_BIN, tavrik);
  // run_batch_command pastes a given program into the shell line unquoted, so that it can be
  // several words; the path inside it therefore has to be quoted here.
  const std::string as_nobody =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups " + shell_quote(tavrik) + " ";
  temp_dir images;
  temp_dir outputs;
  // This folder needs no wider mode: the shell that still runs as root opens the redirected files
  // before setpriv changes the user.
  temp_dir scratch;
  ASSERT_TRUE(write_small_image(images.file("r_001.img"), 12));
  ASSERT_TRUE(write_small_image(images.file("r_002.img"), 13));
  // Root owns both folders, so mode 0755 lets nobody read the images but create no files, while
  // 0777 on the other folder lets the run make its output folder there.
  chmod(images.path().c_str(), 0755);
  chmod(outputs.path().c_str(), 0777);

  const batch_run with_outdir = run_batch_command(
      images.path().string(), {"--outdir", outputs.file("out"), "r_001.img", "r_002.img"}, scratch,
      as_nobody);
  EXPECT_EQ(with_outdir.status, 0) << with_outdir.err;
  for (const char* product : {"r_001.log", "r_001.jpg", "r_001.spot.jpg", "r_002.log"}) {
    EXPECT_TRUE(fs::is_regular_file(outputs.file(std::string("out/") + product))) << product;
  }
  // The dot does not match a line break, so each match covers exactly one line and the number of
  // matches is the number of verdicts.
  const std::regex verdict("  #Spot: .*\n");
  const auto count_verdicts = [&](const std::string& text) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), verdict),
                         std::sregex_iterator());
  };
  EXPECT_EQ(count_verdicts(with_outdir.out), 2);

  const batch_run beside = run_batch_command(
      images.path().string(), {"--json", "-", "r_001.img", "r_002.img"}, scratch, as_nobody);
  // Products that cannot be written raise the status to 2 although both images were analysed. The
  // verdicts still appear, on standard error because the rows take standard output.
  EXPECT_EQ(beside.status, 2);
  EXPECT_EQ(count_verdicts(beside.err), 2);
  EXPECT_NE(beside.err.find("tavrik: r_001.log: cannot be written (Permission denied)"),
            std::string::npos)
      << beside.err;
  const auto rows = json_rows(beside.out);
  ASSERT_EQ(rows.size(), 2u);
  // The status of a row speaks of the analysis alone; failed writes show up in output_errors, with
  // outputs left empty.
  EXPECT_EQ(rows[0]["status"], "ok");
  EXPECT_EQ(rows[0]["output_errors"],
            nlohmann::ordered_json({"r_001.log", "r_001.spot.jpg", "r_001.jpg"}));
  EXPECT_EQ(rows[0]["outputs"], nlohmann::ordered_json::array());
}

}  // namespace

namespace {

// Standard error of a run on a terminal (a pseudo-terminal from script(1)),
// with standard output thrown away.
std::string terminal_stderr(const temp_dir& dir, const std::string& images) {
  // Standard output is discarded inside the inner command, so the pseudo-terminal carries standard
  // error alone. The images are pasted in unquoted so that one string can name several; names with
  // spaces would be split.
  const std::string inner = "cd " + shell_quote(dir.path().string()) + " && " +
                            shell_quote(TAVRIK_BIN) + " -ka 0 -kc 0 " + images + " >/dev/null";
  // With -e script passes on the status of the command, -q drops its own start and end messages,
  // and /dev/null takes the typescript. What the terminal showed arrives as the standard output of
  // script.
  return run_program("script", {"-qec", inner, "/dev/null"}).out;
}

TEST(Batch, ProgressLineOnlyOnATerminalAndForSeveralImages) {
  if (run_program("sh", {"-c", "command -v script"}).status != 0) {
    GTEST_SKIP() << "script(1) is not installed";
  }
  temp_dir dir;
  temp_dir scratch;
  ASSERT_TRUE(write_small_image(dir.file("p_001.img"), 14));
  ASSERT_TRUE(write_small_image(dir.file("p_002.img"), 15));
  const std::string several = terminal_stderr(dir, "p_001.img p_002.img");
  EXPECT_NE(several.find("tavrik: 1/2 images, "), std::string::npos) << several;
  // Erased at the end: nothing follows the last erase.
  const std::string erase = "\r\033[K";
  ASSERT_GE(several.size(), erase.size());
  EXPECT_EQ(several.substr(several.size() - erase.size()), erase);
  // A single image gets no progress line at all, even on a terminal.
  EXPECT_EQ(terminal_stderr(dir, "p_001.img").find("images"), std::string::npos);
  // Never into a file.
  const batch_run piped =
      run_batch_command(dir.path().string(), {"p_001.img", "p_002.img"}, scratch);
  EXPECT_EQ(piped.err, "");
}

}  // namespace

namespace {

// An unreadable image must appear in the page beside the analysed one, since the report covers the
// rows of the run and not only its successes.
TEST(Batch, ReportPageOverTheRunsRows) {
  temp_dir dir;
  temp_dir scratch;
  ASSERT_TRUE(write_small_image(dir.file("h_001.img"), 16));
  write_file(dir.file("bad.img"), "not an image");
  const batch_run run = run_batch_command(
      dir.path().string(),
      {"--report", "page.html", "-ka", "0", "-kc", "0", "h_001.img", "bad.img"}, scratch);
  EXPECT_EQ(run.status, 2);  // the unreadable image
  const std::string page = read_file(dir.file("page.html"));
  EXPECT_NE(page.find("id=\"tavrik-data\""), std::string::npos);
  EXPECT_NE(page.find("h_001.img"), std::string::npos);
  EXPECT_NE(page.find("bad.img"), std::string::npos);

  // The only image is a good one, so the status of 2 comes from the report alone. Folders missing
  // from the report's path are not created, unlike those given to --outdir.
  const batch_run unwritable = run_batch_command(
      dir.path().string(),
      {"--report", "no/such/folder/page.html", "-ka", "0", "-kc", "0", "h_001.img"}, scratch);
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("tavrik: no/such/folder/page.html: the report cannot be written"),
            std::string::npos)
      << unwritable.err;
}

}  // namespace

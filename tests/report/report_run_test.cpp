// The report of a real run: tavrik screens a generated sweep with --json and
// --report, and the page's embedded data holds that run's own rows.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "programs/report/result_rows.h"
#include "run_command.h"
#include "sweep_rows.h"
#include "temp_dir.h"

using json = nlohmann::ordered_json;

namespace {

// Generates thirty diffraction images in a temporary directory, damages one, screens them all in a
// single run that writes both JSON rows and an HTML report, then checks the two outputs against
// each other. The rows hold one object per image while the page holds one array per column, so row
// i is compared with element i of each column. The two-digit padding in the names makes the
// shell's sorted glob follow frame order, which is why index i stands for frame i + 1 throughout.
std::string sweep_name(int n, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "sweep_%02d%s", n, suffix);
  return name;
}

// 30 frames: diffraction fading towards the middle, ice in 5, 6 and 25, no
// spot in 16, frame 10 cut short, frame 20 too small to analyse.
void generate_sweep(const temp_dir& dir) {
  for (int n = 1; n <= 30; ++n) {
    // d is 0 at frame 15 and grows to both sides: frame 15 gets a limit of 4.5 and 100 spots,
    // frame 1 (d = 14) about 2.1 and 450.
    const int d = n > 15 ? n - 15 : 15 - n;
    std::vector<std::string> args = {"--size", "512", "--seed", std::to_string(n), "--distance", "60"};
    if (n == 16) {
      args.insert(args.end(), {"--spots", "0"});
    } else {
      args.insert(args.end(), {"--resolution", std::to_string(2 + 2.5 / (1 + d * d / 8.0)),
                               "--spots", std::to_string(100 + 25 * d)});
    }
    if (n == 5 || n == 6 || n == 25) args.insert(args.end(), {"--ice", "3.669"});
    // Assigning replaces the whole list, so this has to come before -o is appended.
    if (n == 20) args = {"--size", "100", "--distance", "60"};
    args.insert(args.end(), {"-o", dir.file(sweep_name(n, ".img"))});
    ASSERT_EQ(run_program(TAVRIK_GEN_BIN, args).status, 0) << n;
  }
  const std::string cut = dir.file(sweep_name(10, ".img"));
  write_file(cut, read_file(cut).substr(0, 5000));
}

}  // namespace

TEST(ReportOfARun, GeneratedSweepHoldsTheRunsOwnRows) {
  temp_dir dir;
  generate_sweep(dir);
  // A failed ASSERT inside the helper returns only from the helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  // Running inside the directory keeps the file names in the rows bare, as the picture names
  // expected below are.
  const command_result run = run_shell("cd " + shell_quote(dir.path().string()) + " && " +
                                       shell_quote(TAVRIK_BIN) +
                                       " --jobs 2 -kc 0 --json sweep.jsonl --report report.html"
                                       " sweep_*.img >/dev/null 2>&1");
  EXPECT_EQ(run.status, 2);  // the unreadable file

  std::vector<json> rows;
  std::vector<std::string> problems;
  ASSERT_TRUE(read_result_rows(dir.file("sweep.jsonl"), rows, problems));
  ASSERT_EQ(rows.size(), 30u);
  const json data = embedded_data(dir.file("report.html"));
  ASSERT_FALSE(data.is_discarded());
  ASSERT_EQ(data["count"], 30);

  const json& columns = data["columns"];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]["file"].get<std::string>());
    EXPECT_EQ(columns["number"][i], i + 1);
    for (const char* key : {"file", "status", "message", "spots", "spot_quality", "resolution_1",
                            "resolution_2", "ice_rings", "ice_ring_max_strength",
                            "max_overload_patch", "overload"}) {
      EXPECT_EQ(columns[key][i], rows[i][key]) << key;
    }
    const int n = static_cast<int>(i) + 1;
    // A frame that was not analysed has null here, not a missing element, so the columns stay
    // aligned.
    EXPECT_EQ(columns["picture"][i],
              rows[i]["status"] == "ok" ? json(sweep_name(n, ".spot.jpg")) : json());
    // --report writes the previews, and the table's small pictures are they.
    EXPECT_EQ(columns["thumbnail"][i],
              rows[i]["status"] == "ok" ? json(sweep_name(n, ".preview.jpg")) : json());
    if (rows[i]["status"] == "ok") {
      EXPECT_FALSE(read_file(dir.file(sweep_name(n, ".preview.jpg"))).empty());
    }
  }
  EXPECT_EQ(columns["status"][9], "unreadable");
  EXPECT_EQ(columns["status"][19], "skipped");
  const json& header = data["header"];
  // Frame 16 has no spots but still counts as ok; only 10 and 20 are taken off the 30.
  EXPECT_EQ(header["status"]["ok"], 28);
  EXPECT_EQ(header["problems"][0]["numbers"], json::parse("[10]"));
  EXPECT_EQ(header["problems"][1]["numbers"], json::parse("[20]"));
  EXPECT_EQ(header["geometry"]["distance_mm"], json::parse(R"({"min": 60.0, "max": 60.0})"));
  // Frames 10 and 20 have no spot count at all, and are not listed as blank.
  EXPECT_EQ(data["summary"]["blank"], json::parse("[16]"));
  EXPECT_EQ(data["summary"]["ice"], json::parse("[5, 6, 25]"));
}

// The report page's embedded data, its escaping, and tavrik-report's
// command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "programs/report/report.h"
#include "run_command.h"
#include "sweep_rows.h"
#include "temp_dir.h"

using json = nlohmann::ordered_json;
using nlohmann::ordered_json;

namespace {

json write_and_read(const std::vector<ordered_json>& rows, const std::string& html_path) {
  std::string error;
  EXPECT_TRUE(write_report_html(rows, html_path, error)) << error;
  const json data = embedded_data(html_path);
  EXPECT_FALSE(data.is_discarded()) << "no parsable data block in " << html_path;
  return data;
}

std::vector<int> numbers(const json& list) { return list.get<std::vector<int>>(); }

}  // namespace

TEST(ReportData, SweepHoldsEveryFigureHeaderAndSummary) {
  temp_dir dir;
  const std::vector<ordered_json> rows = sweep_rows(30, dir.file("out"));
  std::filesystem::create_directory(dir.file("site"));
  const json data = write_and_read(rows, dir.file("site/report.html"));

  EXPECT_EQ(data["count"], 30);
  EXPECT_EQ(data["axis"], "image");
  const json& columns = data["columns"];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(columns["number"][i], i + 1);
    for (const char* key : {"file", "status", "message", "spots", "spot_quality", "resolution_1",
                            "resolution_2", "ice_rings", "ice_ring_max_strength",
                            "ice_ring_summary", "max_overload_patch", "local_maxima",
                            "underload", "overload", "seconds"}) {
      EXPECT_EQ(columns[key][i], rows[i][key]) << key;  // full precision, nulls kept
    }
    const bool ok = rows[i]["status"] == "ok";
    const std::string stem = rows[i]["file"].get<std::string>().substr(0, 11);
    EXPECT_EQ(columns["picture"][i], ok ? json("../out/" + stem + ".spot.jpg") : json());
  }

  const json& header = data["header"];
  EXPECT_EQ(header["frames"], 30);
  EXPECT_EQ(header["files"], 30);
  EXPECT_EQ(header["status"],
            json::parse(R"({"ok": 28, "unreadable": 1, "skipped": 1, "failed": 0})"));
  ASSERT_EQ(header["problems"].size(), 2u);
  EXPECT_EQ(header["problems"][0]["status"], "unreadable");
  EXPECT_EQ(header["problems"][0]["message"], "not a known image format");
  EXPECT_EQ(numbers(header["problems"][0]["numbers"]), std::vector<int>({10}));
  EXPECT_EQ(header["problems"][1]["status"], "skipped");
  EXPECT_EQ(numbers(header["problems"][1]["numbers"]), std::vector<int>({20}));
  EXPECT_EQ(header["geometry"]["distance_mm"], json::parse(R"({"min": 150.0, "max": 160.0})"));
  EXPECT_EQ(header["geometry"]["beam_y_mm"], json::parse(R"({"min": 51.25, "max": 51.25})"));
  EXPECT_EQ(header["geometry"]["overload"]["max"], 65535);
  EXPECT_EQ(header["tavrik_versions"], json::parse(R"(["0.1.0"])"));

  const json& summary = data["summary"];
  EXPECT_EQ(numbers(summary["best"]), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(numbers(summary["worst"]), std::vector<int>({16, 15, 17}));
  EXPECT_EQ(numbers(summary["ice"]), std::vector<int>({5, 6, 25}));
  EXPECT_EQ(numbers(summary["blank"]), std::vector<int>({16}));
}

// Rows of older runs gave a skipped image the geometry its header held (a
// zero beam): the header's ranges are over analysed rows alone.
TEST(ReportData, GeometryRangesLeaveOutRowsNotAnalysed) {
  temp_dir dir;
  std::vector<ordered_json> rows = sweep_rows(30, dir.file("out"));
  for (const char* key : {"beam_x_mm", "beam_y_mm", "distance_mm"}) rows[19][key] = 0.0;
  rows[9]["distance_mm"] = 900.0;
  const json data = write_and_read(rows, dir.file("report.html"));
  const json& geometry = data["header"]["geometry"];
  EXPECT_EQ(geometry["beam_x_mm"], json::parse(R"({"min": 51.2, "max": 51.2})"));
  EXPECT_EQ(geometry["beam_y_mm"], json::parse(R"({"min": 51.25, "max": 51.25})"));
  EXPECT_EQ(geometry["distance_mm"], json::parse(R"({"min": 150.0, "max": 160.0})"));
}

// A name that is not UTF-8 stands in the rows percent-encoded in an object:
// the page names the file and links its picture by the name's real bytes.
TEST(ReportData, NamesThatAreNotUtf8AreReadBackWhole) {
  temp_dir dir;
  std::vector<ordered_json> rows = sweep_rows(3, dir.file("out"));
  rows[1]["file"] = {{"percent_encoded", "bad%FFname.img"}};
  rows[1]["outputs"] = {{{"percent_encoded", dir.file("out") + "/bad%FFname.spot.jpg"}}};
  std::filesystem::create_directory(dir.file("site"));
  const json data = write_and_read(rows, dir.file("site/report.html"));
  // The page's JSON is UTF-8: the byte shows as U+FFFD, the link keeps it.
  EXPECT_EQ(data["columns"]["file"][1], "bad\xef\xbf\xbdname.img");
  EXPECT_EQ(data["columns"]["picture"][1], "../out/bad%FFname.spot.jpg");
  EXPECT_EQ(data["header"]["files"], 3);
}

TEST(ReportData, PlotOrderFollowsIndexesUnlessTheyCollide) {
  temp_dir dir;
  std::vector<ordered_json> rows = sweep_rows(4, "out");
  // Shards of one run arrive in any order: plotted at index + 1.
  std::vector<ordered_json> shuffled = {rows[2], rows[0], rows[3], rows[1]};
  json data = write_and_read(shuffled, dir.file("a.html"));
  EXPECT_EQ(numbers(data["columns"]["number"]), std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(data["columns"]["file"][0], "sweep_00001.img");

  // A gap (a shard missing) stays a gap on the axis.
  data = write_and_read({rows[0], rows[3]}, dir.file("b.html"));
  EXPECT_EQ(numbers(data["columns"]["number"]), std::vector<int>({1, 4}));

  // Two separate runs both start at index 0: their rows keep the given order.
  std::vector<ordered_json> second = sweep_rows(2, dir.file("out2"));
  data = write_and_read({rows[1], rows[0], second[0], second[1]}, dir.file("c.html"));
  EXPECT_EQ(numbers(data["columns"]["number"]), std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(data["columns"]["file"][0], "sweep_00002.img");
  EXPECT_EQ(data["columns"]["picture"][2], "out2/sweep_00001.spot.jpg");

  // Frames of one stack are counted as frames.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i]["file"] = "sweep_master.h5";
    rows[i]["frame"] = i + 1;
  }
  data = write_and_read(rows, dir.file("d.html"));
  EXPECT_EQ(data["axis"], "frame");
  EXPECT_EQ(data["header"]["files"], 1);
}

// Whatever a file name holds, it reaches the page as data: no markup, no end
// of the script block, links percent-encoded, bytes that are not UTF-8
// replaced rather than refused.
TEST(ReportData, HostileNamesStayData) {
  temp_dir dir;
  std::vector<ordered_json> rows = sweep_rows(2, "out");
  const std::string hostile = "</script><script>alert(\"x\")</script><!--&amp;'";
  rows[0]["file"] = hostile + ".img";
  rows[0]["outputs"] = {dir.file("pics/" + hostile + " #1?%.spot.jpg")};
  rows[0]["message"] = "<img src=x onerror=alert(1)>";
  rows[1]["file"] = std::string("bad\xff\xfe name.img");
  const json data = write_and_read(rows, dir.file("r.html"));

  EXPECT_EQ(data["columns"]["file"][0], hostile + ".img");
  EXPECT_EQ(data["columns"]["message"][0], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(data["columns"]["file"][1], "bad\xEF\xBF\xBD\xEF\xBF\xBD name.img");
  EXPECT_EQ(data["columns"]["picture"][0],
            "pics/%3C/script%3E%3Cscript%3Ealert%28%22x%22%29%3C/script%3E%3C%21--%26amp%3B%27"
            "%20%231%3F%25.spot.jpg");
  // The page's own four scripts open and close; nothing from the rows does.
  const std::string page = read_file(dir.file("r.html"));
  auto occurrences = [&](const std::string& what) {
    int found = 0;
    for (std::size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(occurrences("<script"), 4);
  EXPECT_EQ(occurrences("</script"), 4);
  EXPECT_EQ(occurrences("<!--"), 0);
  EXPECT_EQ(occurrences("<img"), 0);
}

// The table's small picture is the preview where the row names one, else
// the marked picture; the link stays on the marked picture.
TEST(ReportData, ThumbnailsComeFromThePreviews) {
  temp_dir dir;
  std::vector<ordered_json> rows(4, ordered_json::parse(R"({"status": "ok"})"));
  rows[0]["outputs"] = {dir.file("a.spot.jpg"), dir.file("a.preview.jpg"), dir.file("a.log")};
  rows[1]["outputs"] = {dir.file("b.spot.jpg")};
  rows[2]["outputs"] = {dir.file("c.preview.jpg")};
  rows[3]["outputs"] = ordered_json::array();
  const json data = write_and_read(rows, dir.file("r.html"));
  const json& columns = data["columns"];
  EXPECT_EQ(columns["picture"], json::parse(R"(["a.spot.jpg", "b.spot.jpg", null, null])"));
  EXPECT_EQ(columns["thumbnail"],
            json::parse(R"(["a.preview.jpg", "b.spot.jpg", "c.preview.jpg", null])"));
}

// Rows a hostile or damaged file might hold: the page is still written and
// every figure that is not a number of the right kind is absent.
TEST(ReportData, MalformedRowsBecomeAbsentFigures) {
  temp_dir dir;
  std::vector<ordered_json> rows = {
      ordered_json::parse(R"({"file": 7, "status": ["ok"], "spots": "many", "index": -1,
                              "outputs": {"a": "b.spot.jpg"}, "resolution_1": true})"),
      ordered_json::parse(R"({})"),
      ordered_json::parse(R"({"status": "ok", "spots": 12, "index": 1e300, "resolution_2": 2.5})")};
  rows[2]["outputs"] = {3, dir.file("x.spot.jpg")};
  const json data = write_and_read(rows, dir.file("r.html"));
  ASSERT_EQ(data["count"], 3);
  const json& columns = data["columns"];
  EXPECT_EQ(numbers(columns["number"]), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(columns["file"], json::parse("[null, null, null]"));
  EXPECT_EQ(columns["spots"], json::parse(R"([null, null, 12])"));
  EXPECT_EQ(columns["resolution_1"], json::parse(R"([null, null, null])"));
  EXPECT_EQ(columns["picture"], json::parse(R"([null, null, "x.spot.jpg"])"));
  EXPECT_EQ(data["header"]["status"]["missing"], 2);
  EXPECT_EQ(numbers(data["summary"]["best"]), std::vector<int>({3}));

  const json empty = write_and_read({}, dir.file("empty.html"));
  EXPECT_EQ(empty["count"], 0);
  EXPECT_TRUE(empty["summary"]["best"].empty());
}

TEST(ReportData, UnwritablePageIsAnError) {
  temp_dir dir;
  std::string error;
  EXPECT_FALSE(write_report_html(sweep_rows(2, "out"), dir.file("no/such/folder/r.html"), error));
  EXPECT_NE(error.find("no/such/folder/r.html"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// The command line: several result files, a damaged line, a missing file,
// pictures named relative to the directory tavrik ran in.
TEST(ReportCommand, ReadsEveryFileAndNamesWhatItLeftOut) {
  temp_dir dir;
  std::vector<ordered_json> rows = sweep_rows(4, "frames");
  write_file(dir.file("a.jsonl"), rows[0].dump() + "\n\n" + rows[1].dump() + "\n");
  write_file(dir.file("b.jsonl"), rows[2].dump() + "\n{\"file\": \n[1, 2]\n" + rows[3].dump());
  std::filesystem::create_directory(dir.file("site"));

  const std::string cd = "cd " + shell_quote(dir.path().string()) + " && ";
  const std::string report = shell_quote(TAVRIK_REPORT_BIN);
  command_result result =
      run_shell(cd + report + " -o site/r.html a.jsonl b.jsonl missing.jsonl 2>&1");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("tavrik-report: b.jsonl:2: not a JSON object"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("tavrik-report: b.jsonl:3: not a JSON object"), std::string::npos);
  EXPECT_NE(result.out.find("tavrik-report: missing.jsonl: not readable (No such file"),
            std::string::npos);
  json data = embedded_data(dir.file("site/r.html"));
  ASSERT_FALSE(data.is_discarded());
  EXPECT_EQ(numbers(data["columns"]["number"]), std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(data["columns"]["picture"][0], "../frames/sweep_00001.spot.jpg");

  result = run_shell(cd + report + " -o r2.html a.jsonl");
  EXPECT_EQ(result.status, 0);
  data = embedded_data(dir.file("r2.html"));
  EXPECT_EQ(data["columns"]["picture"][1], "frames/sweep_00002.spot.jpg");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"a.jsonl"}, {"-o", dir.file("x.html")}, {"-o"}, {"--bogus", "a.jsonl"}}) {
    EXPECT_EQ(run_program(TAVRIK_REPORT_BIN, args).status, 2) << args[0];
  }
  EXPECT_EQ(run_program(TAVRIK_REPORT_BIN, {"-o", dir.file("no/dir/r.html"), dir.file("a.jsonl")})
                .status,
            1);
}

// The report page in a real browser: headless Chromium opens it from a file
// URL, and the page itself writes what it saw into its DOM (script errors,
// blocked requests, how much of each plot holds a line, when the last plot
// was drawn), which --dump-dom hands back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "programs/report/report.h"
#include "results/row_file_names.h"
#include "run_command.h"
#include "sweep_rows.h"
#include "temp_dir.h"

namespace {

std::string chromium_path() {
  const char* chosen = std::getenv("TAVRIK_CHROMIUM");
  return chosen != nullptr ? chosen : "/usr/bin/chromium";
}

// The page's DOM after its load event, from a fresh browser profile with
// everything that could reach the network off. A screenshot is taken too
// when `screenshot` is not empty.
std::string load_in_chromium(const std::string& html_path, const std::string& screenshot) {
  temp_dir profile;
  std::vector<std::string> args = {
      "120", chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
      "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--user-data-dir=" + profile.path().string(), "--window-size=1280,1800"};
  if (!screenshot.empty()) args.push_back("--screenshot=" + screenshot);
  args.push_back("--dump-dom");
  args.push_back("file://" + std::filesystem::absolute(html_path).string() + "#check");
  return run_program("timeout", args).out;
}

// An attribute of the dumped page's <html> element ("" when absent).
std::string page_attribute(const std::string& dom, const std::string& name) {
  const std::string html = dom.substr(0, dom.find('>', dom.find("<html")));
  std::smatch match;
  if (!std::regex_search(html, match, std::regex(" " + name + "=\"([^\"]*)\""))) return "";
  return match[1];
}

std::string recorded_errors(const std::string& dom) {
  std::smatch match;
  std::regex_search(dom, match, std::regex("<pre id=\"tavrik-errors\"[^>]*>([^<]*)<"));
  return match.empty() ? "" : match[1].str();
}

std::vector<int> plot_ink(const std::string& dom) {
  std::vector<int> ink;
  const std::string list = page_attribute(dom, "data-plot-ink");
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = list.find(',', at);
    ink.push_back(std::atoi(list.substr(at, comma - at).c_str()));
    at = comma == std::string::npos ? list.size() : comma + 1;
  }
  return ink;
}

class ReportInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(chromium_path().c_str(), X_OK) != 0) {
      GTEST_SKIP() << chromium_path() << " not found: install Debian's chromium "
                   << "(scripts/setup-deps.sh does) or set TAVRIK_CHROMIUM";
    }
  }

  // Loads the page; expects a finished page without script errors or requests
  // that left it, and a line in every plot.
  std::string load_clean(const std::string& html_path, const std::string& screenshot) {
    const std::string dom = load_in_chromium(html_path, screenshot);
    EXPECT_EQ(page_attribute(dom, "data-ready"), "1") << "the page script did not finish\n"
                                                      << dom.substr(0, 2000);
    EXPECT_EQ(page_attribute(dom, "data-errors"), "0") << recorded_errors(dom);
    EXPECT_EQ(page_attribute(dom, "data-remote-requests"), "0");
    const std::vector<int> ink = plot_ink(dom);
    EXPECT_EQ(ink.size(), 5u);
    for (std::size_t k = 0; k < ink.size(); ++k) {
      EXPECT_GT(ink[k], 50) << "plot " << k + 1 << " drew no line";
    }
    return dom;
  }
};

}  // namespace

// A 30-image sweep with marked pictures beside it, its unreadable file named
// like markup: the page draws, shows the pictures, and requests nothing.
TEST_F(ReportInBrowser, SweepDrawsEveryPlotOffline) {
  temp_dir dir;
  std::vector<nlohmann::ordered_json> rows = sweep_rows(30, dir.file("out"));
  const std::string hostile = "<b>&quot;x</b></script><img src=https://example.com/t.png>";
  rows[9]["file"] = hostile + ".img";
  std::filesystem::create_directories(dir.file("out"));
  std::filesystem::create_directories(dir.file("site"));
  const std::string picture = read_file(TAVRIK_SOURCE_DIR "/docs/example.spot.jpg");
  ASSERT_FALSE(picture.empty());
  for (const auto& row : rows) {
    for (const auto& output : row["outputs"]) write_file(output.get<std::string>(), picture);
  }
  const std::string html = dir.file("site/report.html");
  std::string error;
  ASSERT_TRUE(write_report_html(rows, html, error)) << error;

  const std::string screenshot = dir.file("report.png");
  const std::string dom = load_clean(html, screenshot);
  EXPECT_GT(std::atoi(page_attribute(dom, "data-thumbnails-shown").c_str()), 0)
      << "no marked picture was shown in the table";
  EXPECT_NE(dom.find("&lt;b&gt;&amp;quot;x&lt;/b&gt;&lt;/script&gt;&lt;img src="), std::string::npos)
      << "the hostile file name is not shown as text";
  const std::string png = read_file(screenshot);
  EXPECT_GT(png.size(), 20000u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  if (const char* keep = std::getenv("TAVRIK_REPORT_SCREENSHOT")) write_file(keep, png);
}

// A sweep that ends in a failed frame, its pictures under names holding the
// byte 0xff: the failure band stays inside each plot, and the pictures are
// found through their percent-encoded links.
TEST_F(ReportInBrowser, LastFailureBandStaysInsideAndOddNamesShowTheirPictures) {
  temp_dir dir;
  std::vector<nlohmann::ordered_json> rows = sweep_rows(30, dir.file("out"));
  rows.back()["status"] = "failed";
  rows.back()["message"] = "worker ended by signal 9";
  std::filesystem::create_directories(dir.file("out"));
  const std::string picture = read_file(TAVRIK_SOURCE_DIR "/docs/example.spot.jpg");
  for (auto& row : rows) {
    for (auto& output : row["outputs"]) {
      std::string name = output.get<std::string>();
      name.insert(name.find('.', name.rfind('/')), "\xff");  // out/sweep_00001\xff.spot.jpg
      write_file(name, picture);
      output = row_file_name(name);
    }
  }
  const std::string html = dir.file("report.html");
  std::string error;
  ASSERT_TRUE(write_report_html(rows, html, error)) << error;

  const std::string dom = load_clean(html, "");
  EXPECT_EQ(page_attribute(dom, "data-band-overflow"), "0");
  EXPECT_GT(std::atoi(page_attribute(dom, "data-thumbnails-shown").c_str()), 0)
      << "no picture under a name holding 0xff was shown";
}

// Ten thousand frames: the plots are drawn within 2 s of navigation start,
// as the page measures it, and the page stays under 5 MB.
TEST_F(ReportInBrowser, TenThousandFramesDrawWithinTwoSeconds) {
  temp_dir dir;
  const std::string html = dir.file("report.html");
  std::string error;
  ASSERT_TRUE(write_report_html(sweep_rows(10000, dir.file("out")), html, error)) << error;
  const auto bytes = std::filesystem::file_size(html);
  EXPECT_LT(bytes, 5u * 1000 * 1000);

  // The bound is the page's: a page load that other processes on the same
  // cores slowed down is retried, up to three loads in all.
  std::string dom = load_clean(html, "");
  std::vector<double> times;
  for (int load = 0; load < 3; ++load) {
    if (load > 0) dom = load_in_chromium(html, "");
    const std::string rendered = page_attribute(dom, "data-rendered-ms");
    ASSERT_FALSE(rendered.empty()) << "the plots were not drawn";
    times.push_back(std::atof(rendered.c_str()));
    if (times.back() < 2000.0) break;
  }
  std::cout << "10000 frames: page " << bytes << " bytes, plots drawn";
  for (double ms : times) std::cout << " " << ms;
  std::cout << " ms after navigation start\n";
  EXPECT_LT(times.back(), 2000.0);
  RecordProperty("page_bytes", std::to_string(bytes));
  RecordProperty("rendered_ms", std::to_string(times.back()));
}

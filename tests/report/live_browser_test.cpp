// The live page in a real browser: tavrik-report --serve follows a rows file
// that the test appends to while headless Chromium shows the page, watched
// over the DevTools pipe (the page's own counters, its console, every URL
// it asked for).

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "headless_page.h"
#include "programs/report/report.h"
#include "run_command.h"
#include "serve_process.h"
#include "sweep_rows.h"
#include "temp_dir.h"

namespace {

void append_rows(const std::string& path, const std::vector<nlohmann::ordered_json>& rows,
                 std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t k = from; k < to; ++k) text += rows[k].dump() + "\n";
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// `count` sweep rows without outputs (no picture to ask for), numbered on
// from `first`.
void append_bare_rows(const std::string& path, int first, int count) {
  std::vector<nlohmann::ordered_json> sweep = sweep_rows(30, "out");
  std::string text;
  for (int k = first; k < first + count; ++k) {
    nlohmann::ordered_json& row = sweep[k % 30];
    row["index"] = k;
    row["outputs"] = nlohmann::ordered_json::array();
    text += row.dump() + "\n";
  }
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

int page_number(headless_page& page, const std::string& attribute) {
  const nlohmann::json value =
      page.evaluate("Number(document.documentElement.getAttribute('" + attribute + "'))");
  return value.is_number() ? value.get<int>() : -1;
}

double page_double(headless_page& page, const std::string& expression) {
  const nlohmann::json value = page.evaluate(expression);
  return value.is_number() ? value.get<double>() : -1;
}

class LivePageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(chromium_path().c_str(), X_OK) != 0) {
      GTEST_SKIP() << chromium_path() << " not found: install Debian's chromium "
                   << "(scripts/setup-deps.sh does) or set TAVRIK_CHROMIUM";
    }
  }

  // No script error, no console error, nothing asked of anyone but the server.
  void expect_clean(headless_page& page, const std::string& url) {
    EXPECT_EQ(page_number(page, "data-errors"), 0)
        << page.evaluate("window.tavrikErrors.join('\\n')").dump();
    for (const auto& error : page.console_errors()) ADD_FAILURE() << error;
    for (const auto& requested : page.requested_urls()) {
      EXPECT_EQ(requested.compare(0, url.size(), url), 0) << "asked outside: " << requested;
    }
  }
};

}  // namespace

// The table both pages build from the same code: a heading sorts by its
// column, ascending first and then descending, rows without the figure last
// either way, and the pager turns to the next page.
TEST_F(LivePageInBrowser, BothPagesSortByAHeadingAndTurnThePage) {
  temp_dir dir;
  const std::vector<nlohmann::ordered_json> rows = sweep_rows(250, dir.file("out"));
  int most_spots = 0;
  for (const auto& row : rows) {
    if (row["spots"].is_number()) most_spots = std::max(most_spots, row["spots"].get<int>());
  }
  const std::string html = dir.file("report.html");
  std::string error;
  ASSERT_TRUE(write_report_html(rows, html, error)) << error;
  const std::string rows_path = dir.file("rows.jsonl");
  append_rows(rows_path, rows, 0, rows.size());
  serve_process serve(TAVRIK_REPORT_BIN, {"--serve", "0", rows_path}, dir.file("stderr.txt"));
  ASSERT_GT(serve.port(), 0) << serve.said();

  const std::string heading =
      "[...document.querySelectorAll('#frames th')].find(th => th.textContent === 'spots')";
  // The spots of the first and the last row shown.
  const std::string shown_spots =
      "(() => { const k = [...document.querySelectorAll('#frames th')]"
      "    .findIndex(th => th.textContent === 'spots');"
      "  const rows = document.querySelectorAll('#frames tbody tr');"
      "  return rows[0].children[k].textContent + ' ' +"
      "         rows[rows.length - 1].children[k].textContent; })()";
  const std::string pager_status = "document.querySelector('.pager .muted').textContent";
  for (const std::string& url : {"file://" + html, serve.url()}) {
    SCOPED_TRACE(url);
    headless_page page;
    ASSERT_TRUE(page.open(url, error)) << error;
    // (The live page stays on its last page while rows come.)
    ASSERT_TRUE(page.wait_for("document.querySelector('.pager .muted') !== null && " +
                                  pager_status + ".endsWith(' of 250')", 60));
    page.evaluate(heading + ".click()");
    EXPECT_EQ(page.evaluate(heading + ".getAttribute('aria-sort')"), "ascending");
    EXPECT_EQ(page.evaluate(pager_status), "rows 1–200 of 250");
    EXPECT_EQ(page.evaluate(shown_spots).get<std::string>().substr(0, 2), "0 ");
    page.evaluate(heading + ".click()");
    EXPECT_EQ(page.evaluate(heading + ".getAttribute('aria-sort')"), "descending");
    EXPECT_EQ(page.evaluate(shown_spots).get<std::string>().substr(0, 4),
              std::to_string(most_spots) + " ");
    page.evaluate("[...document.querySelectorAll('.pager button')]"
                  ".find(b => b.textContent === 'next ›').click()");
    EXPECT_EQ(page.evaluate(pager_status), "rows 201–250 of 250");
    const std::string last_page = page.evaluate(shown_spots).get<std::string>();
    EXPECT_EQ(last_page.substr(last_page.rfind(' ') + 1), "–") << last_page;
    EXPECT_EQ(page_number(page, "data-errors"), 0);
  }
  EXPECT_EQ(serve.stop(SIGTERM), 0) << serve.said();
}

// 30 frames with marked pictures (and previews for every other one) reach
// the page in batches while it is open: the count on the page grows to the
// total, and a click on a frame shows its preview and marked picture.
TEST_F(LivePageInBrowser, FillsAsRowsArriveAndShowsAFramesPictures) {
  temp_dir dir;
  std::vector<nlohmann::ordered_json> rows = sweep_rows(30, dir.file("out"));
  std::filesystem::create_directories(dir.file("out"));
  const std::string picture = read_file(TAVRIK_SOURCE_DIR "/docs/example.spot.jpg");
  ASSERT_FALSE(picture.empty());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (const auto& output : rows[k]["outputs"]) write_file(output.get<std::string>(), picture);
    if (k % 2 == 0 && !rows[k]["outputs"].empty()) {
      const std::string preview = dir.file("out/sweep_" + std::to_string(k) + ".preview.jpg");
      write_file(preview, picture);
      rows[k]["outputs"].push_back(preview);
    }
  }
  const std::string rows_path = dir.file("rows.jsonl");
  append_rows(rows_path, rows, 0, 4);
  serve_process serve(TAVRIK_REPORT_BIN, {"--serve", "0", rows_path}, dir.file("stderr.txt"));
  ASSERT_GT(serve.port(), 0) << serve.said();

  headless_page page;
  std::string error;
  ASSERT_TRUE(page.open(serve.url(), error)) << error;
  ASSERT_TRUE(page.wait_for("document.documentElement.getAttribute('data-rows') === '4'", 30))
      << "the page did not show the first rows";
  std::set<int> counts = {4};
  for (std::size_t from = 4; from < rows.size(); from += 7) {
    append_rows(rows_path, rows, from, std::min(rows.size(), from + 7));
    for (int look = 0; look < 15; ++look) {
      counts.insert(page_number(page, "data-rows"));
      usleep(100 * 1000);
    }
  }
  EXPECT_TRUE(page.wait_for("document.documentElement.getAttribute('data-rows') === '30'", 30));
  EXPECT_GE(counts.size(), 4u) << "the count did not grow step by step";
  EXPECT_EQ(page.evaluate("document.querySelectorAll('#frames tbody tr').length"), 30);

  const std::string pictures_shown =
      "(() => { const imgs = [...document.querySelectorAll('#viewer img')];"
      "  return imgs.length === 2 && imgs.every(i => i.complete && i.naturalWidth > 0)"
      "    ? imgs.map(i => new URL(i.src).pathname).join(' ') : ''; })()";
  page.evaluate("document.querySelector('#frames tbody tr').click()");
  ASSERT_TRUE(page.wait_for(pictures_shown + " !== ''", 20));
  EXPECT_EQ(page.evaluate(pictures_shown), "/file/0/preview /file/0/spot");
  page.evaluate("document.querySelectorAll('#frames tbody tr')[1].click()");
  ASSERT_TRUE(page.wait_for(pictures_shown + " === '/file/1/spot /file/1/spot'", 20))
      << "a frame without a preview shows its marked picture in its place";
  page.evaluate("document.querySelector('#frames tbody tr').click()");
  page.wait_for(pictures_shown + " === '/file/0/preview /file/0/spot'", 20);
  expect_clean(page, serve.url());

  const std::string png = page.screenshot();
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  if (const char* keep = std::getenv("TAVRIK_LIVE_SCREENSHOT")) write_file(keep, png);
  EXPECT_EQ(serve.stop(SIGTERM), 0) << serve.said();
}

// tavrik --serve while its run goes on: the page's count of rows grows as
// the frames are screened and reaches the total, with no console error and
// nothing asked of anyone but the server.
TEST_F(LivePageInBrowser, TavrikServeFillsWhileTheRunGoesOn) {
  temp_dir dir;
  const std::string first = dir.file("run_001.img");
  ASSERT_EQ(run_program(TAVRIK_GEN_BIN, {"--size", "1536", "--seed", "1", "--distance", "60",
                                         "--spots", "300", "-o", first})
                .status,
            0);
  // One frame under many names (hard links): the run takes a while to go
  // through them, long enough for the page to see it under way.
  const int total = 40;
  std::vector<std::string> args = {"-kc", "0", "--serve", "0", "--serve-after", "600"};
  for (int n = 1; n <= total; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "run_%03d.img", n);
    if (n > 1) std::filesystem::create_hard_link(first, dir.file(name));
    args.push_back(dir.file(name));
  }
  serve_process serve(TAVRIK_BIN, args, dir.file("stderr.txt"));
  ASSERT_GT(serve.port(), 0) << serve.said();

  headless_page page;
  std::string error;
  ASSERT_TRUE(page.open(serve.url(), error)) << error;
  std::set<int> counts;
  const std::string all = "document.documentElement.getAttribute('data-rows') === '" +
                          std::to_string(total) + "'";
  for (int look = 0; look < 1200 && page.evaluate(all) != true; ++look) {
    const int shown = page_number(page, "data-rows");
    if (shown > 0) counts.insert(shown);
    usleep(100 * 1000);
  }
  ASSERT_EQ(page_number(page, "data-rows"), total) << serve.said();
  ASSERT_FALSE(counts.empty());
  EXPECT_LT(*counts.begin(), total) << "the page did not see the run under way";
  EXPECT_GE(counts.size(), 3u) << "the count did not grow step by step";
  EXPECT_EQ(page.evaluate("document.querySelectorAll('#frames tbody tr').length"), total);
  expect_clean(page, serve.url());
  serve.stop(SIGTERM);  // ends the wait after the run
}

// 100,000 rows: 100 more are drawn in under 50 ms as the page measures it,
// and drawing everything again takes no longer than five times what today's
// self-contained page takes to draw 10,000.
TEST_F(LivePageInBrowser, HundredThousandRowsTakeAHundredMoreInFiftyMs) {
  temp_dir dir;
  double report_ms = -1;
  {
    const std::string html = dir.file("report.html");
    std::string error;
    ASSERT_TRUE(write_report_html(sweep_rows(10000, dir.file("out")), html, error)) << error;
    headless_page report;
    ASSERT_TRUE(report.open("file://" + html, error)) << error;
    ASSERT_TRUE(report.wait_for("document.documentElement.hasAttribute('data-rendered-ms')", 60));
    report_ms = page_double(report, "window.tavrikRenderedMs");
  }

  const std::string rows_path = dir.file("rows.jsonl");
  for (int first = 0; first < 100000; first += 10000) append_bare_rows(rows_path, first, 10000);
  serve_process serve(TAVRIK_REPORT_BIN, {"--serve", "0", rows_path}, dir.file("stderr.txt"));
  ASSERT_GT(serve.port(), 0) << serve.said();
  headless_page page;
  std::string error;
  ASSERT_TRUE(page.open(serve.url(), error)) << error;
  ASSERT_TRUE(page.wait_for("document.documentElement.getAttribute('data-rows') === '100000'", 180))
      << "the page did not take the 100,000 rows";
  const double filled_ms = page_double(page, "performance.now()");

  // Bounds are the page's: a measure that other processes on the same cores
  // slowed down is taken again, three times in all.
  std::vector<double> redraws;
  for (int attempt = 0; attempt < 3; ++attempt) {
    redraws.push_back(page_double(page, "window.tavrikLive.redrawAll()"));
    if (redraws.back() <= 5 * report_ms) break;
  }
  // The first update after the page filled is not timed: it is the first
  // run of the update's code, which the browser has not compiled yet. Up to
  // eight are timed: a machine busy with other work slows some of them.
  std::vector<double> updates;
  int total = 100000;
  for (int attempt = 0; attempt < 9; ++attempt) {
    append_bare_rows(rows_path, total, 100);
    total += 100;
    ASSERT_TRUE(page.wait_for("document.documentElement.getAttribute('data-rows') === '" +
                                  std::to_string(total) + "'", 30));
    const double ms = page_double(page, "Number(document.documentElement.getAttribute('data-update-ms'))");
    if (attempt == 0) continue;
    updates.push_back(ms);
    if (updates.back() < 50) break;
  }
  std::cout << "today's page, 10000 rows: " << report_ms << " ms; live page filled with 100000 in "
            << filled_ms << " ms; full redraw";
  for (double ms : redraws) std::cout << " " << ms;
  std::cout << " ms; 100 more rows";
  for (double ms : updates) std::cout << " " << ms;
  std::cout << " ms\n";
  EXPECT_GT(report_ms, 0);
  EXPECT_LE(redraws.back(), 5 * report_ms);
  EXPECT_LT(updates.back(), 50.0);
  expect_clean(page, serve.url());
  RecordProperty("update_ms", std::to_string(updates.back()));
  RecordProperty("redraw_ms", std::to_string(redraws.back()));
}

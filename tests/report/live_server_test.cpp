// The live page's server: what it serves and what it refuses, rows added
// from many threads, its memory, and tavrik-report --serve following a file.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_bytes.h"
#include "programs/report/live/live_server.h"
#include "run_command.h"
#include "serve_process.h"
#include "sweep_rows.h"
#include "temp_dir.h"

using json = nlohmann::json;

namespace {

const char* const secret = "SECRET-BYTES-OUTSIDE";

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string row_line(const std::vector<std::string>& outputs) {
  return json{{"file", "x.img"}, {"status", "ok"}, {"outputs", outputs}}.dump();
}

int serve_port(const live_server& server) {
  return std::stoi(server.url().substr(server.url().rfind(':') + 1));
}

}  // namespace

// Products where tavrik wrote them, and beside them a folder with a secret:
// a link planted among the products, a linked folder and a row that climbs
// out with ".." lead nowhere, nor do paths, dots, methods or headers that
// try to; what is served is the product named, byte for byte.
TEST(LiveServer, ServesOnlyTheProductsNamedAndRefusesTheRest) {
  temp_dir dir;
  std::filesystem::create_directories(dir.file("out"));
  std::filesystem::create_directories(dir.file("private"));
  const std::string picture = read_file(TAVRIK_SOURCE_DIR "/docs/example.spot.jpg");
  ASSERT_FALSE(picture.empty());
  write_file(dir.file("out/a.spot.jpg"), picture);
  write_file(dir.file("out/a.preview.jpg"), picture.substr(0, 1000));
  write_file(dir.file("out/a.log"), "the log\n");
  write_file(dir.file("private/secret.spot.jpg"), secret);
  write_file(dir.file("private/secret.log"), secret);
  std::filesystem::create_symlink(dir.file("private/secret.spot.jpg"), dir.file("out/planted.spot.jpg"));
  std::filesystem::create_directory_symlink(dir.file("private"), dir.file("out/linked"));

  live_server server(dir.path());
  ASSERT_TRUE(server.append_row(row_line({"out/a.log", "out/a.spot.jpg", "out/a.preview.jpg"})));
  ASSERT_TRUE(server.append_row(row_line({"out/planted.spot.jpg"})));
  ASSERT_TRUE(server.append_row(row_line({"out/linked/secret.spot.jpg"})));
  ASSERT_TRUE(server.append_row(row_line({"out/../private/secret.spot.jpg", "out/linked/../a.log"})));
  std::string error;
  ASSERT_TRUE(server.start(serve_address{}, error)) << error;
  const int port = serve_port(server);

  const std::string end = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /file/0/spot" + end, 200},
      {"GET /file/0/preview" + end, 200},
      {"GET /file/0/log" + end, 200},
      {"GET /file/1/spot" + end, 404},  // a link planted among the products
      {"GET /file/2/spot" + end, 404},  // a linked folder
      {"GET /file/3/spot" + end, 404},  // ".." in the row
      {"GET /file/3/log" + end, 404},   // ".." behind a linked folder
      {"GET /file/0/jpeg" + end, 404},  // a kind the row does not have
      {"GET /file/0/secret" + end, 404},
      {"GET /file/4/spot" + end, 404},  // no such row
      {"GET /file/99999999999999999999/spot" + end, 404},
      {"GET /file/-1/spot" + end, 404},
      {"GET /file/0/spot?path=/etc/passwd" + end, 404},
      {"GET /../private/secret.log" + end, 404},
      {"GET /file/0/../../private/secret.log" + end, 404},
      {"GET /%2e%2e/%2e%2e/private/secret.log" + end, 404},
      {"GET /file/0/%2e%2e%2f%2e%2e%2fprivate%2fsecret.log" + end, 404},
      {"GET " + dir.file("private/secret.log") + end, 404},
      {"GET //etc/passwd" + end, 404},
      {"GET /out/" + end, 404},  // no listing of anything
      {"GET /rows?from=-1" + end, 400},
      {"GET /rows?from=0&from=1" + end, 400},
      {"GET /rows?from=../x" + end, 400},
      {"GET /file/0/spot HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n", 400},
      {"POST /rows HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabcd", 405},
      {"PUT /file/0/spot" + end, 405},
      {"DELETE /file/0/spot" + end, 405},
      {"OPTIONS /" + end, 405},
  };
  for (const auto& c : cases) {
    const http_reply reply = raw_http(port, c.request);
    const std::string shown = c.request.substr(0, std::min<std::size_t>(c.request.find('\r'), 80));
    EXPECT_EQ(reply.status, c.status) << shown << "\n" << reply.head;
    EXPECT_EQ(reply.body.find(secret), std::string::npos) << shown;
    EXPECT_EQ((reply.head + reply.body).find("tavrik_test_"), std::string::npos) << shown;
  }
  EXPECT_EQ(http_get(port, "/file/0/spot").body, picture);
  EXPECT_EQ(http_get(port, "/file/0/log").body, "the log\n");
  const http_reply head = raw_http(port, "HEAD /file/0/spot" + end);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  const http_reply page = http_get(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << page.head;
  for (const char* asset :
       {"/report-common.js", "/live.js", "/live.css", "/report.css", "/chart.js", "/chart-licence.txt"}) {
    EXPECT_EQ(http_get(port, asset).status, 200) << asset;
  }
}

// Rows added from four threads while pages read them: every row is served
// once, each thread's rows in their order, and replies come in bounded
// slices. Lines that are not one JSON object are refused.
TEST(LiveServer, RowsAddedFromThreadsAreServedWholeAndInOrder) {
  temp_dir dir;
  live_server server(dir.path());
  std::string error;
  ASSERT_TRUE(server.start(serve_address{}, error)) << error;
  const int port = serve_port(server);
  for (const char* bad : {"", "[1]", "{", "not json", "{\"a\":1}\n{\"b\":2}", "17"}) {
    EXPECT_FALSE(server.append_row(bad)) << bad;
  }

  const int threads = 4;
  const int per_thread = 3000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&server, t] {
      for (int k = 0; k < per_thread; ++k) server.append_row(json{{"thread", t}, {"k", k}}.dump());
    });
  }
  std::vector<json> seen;
  while (seen.size() < threads * per_thread) {
    const http_reply reply = http_get(port, "/rows?from=" + std::to_string(seen.size()));
    ASSERT_EQ(reply.status, 200);
    const json rows = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << reply.body.substr(0, 200);
    ASSERT_LE(rows.size(), live_server::rows_per_reply);
    for (const auto& row : rows) seen.push_back(row);
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(server.row_count(), static_cast<std::size_t>(threads * per_thread));
  std::vector<int> next(threads, 0);
  for (const auto& row : seen) {
    const int t = row["thread"];
    EXPECT_EQ(row["k"], next[t]++);
  }
  EXPECT_EQ(http_get(port, "/rows?from=" + std::to_string(threads * per_thread)).body, "[]\n");
  EXPECT_EQ(http_get(port, "/rows?from=99999999").body, "[]\n");
}

// 100,000 rows take about what their lines take, and readers of everything
// leave nothing that grows with their number: no reply copies all the rows.
TEST(LiveServer, MemoryGrowsWithTheRowsOnly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory back: resident size is not the server's";
#endif
  temp_dir dir;
  live_server server(dir.path());
  std::string error;
  ASSERT_TRUE(server.start(serve_address{}, error)) << error;
  const int port = serve_port(server);
  std::vector<nlohmann::ordered_json> sweep = sweep_rows(30, "out");
  auto read_everything = [&](int times) {
    for (int k = 0; k < times; ++k) {
      const std::size_t from = static_cast<std::size_t>(k % 20) * live_server::rows_per_reply;
      ASSERT_EQ(http_get(port, "/rows?from=" + std::to_string(from)).status, 200);
    }
  };

  const long before = resident_kib();
  std::size_t bytes = 0;
  for (int k = 0; k < 100000; ++k) {
    nlohmann::ordered_json& row = sweep[k % 30];
    row["index"] = k;
    std::string line = row.dump();
    bytes += line.size();
    ASSERT_TRUE(server.append_row(std::move(line)));
  }
  const long with_rows = resident_kib();
  read_everything(40);
  const long warm = resident_kib();
  read_everything(160);
  const long after_readers = resident_kib();
  std::cout << "rows: " << bytes / 1024 << " KiB of lines; resident " << before << " -> "
            << with_rows << " -> " << warm << " -> " << after_readers << " KiB\n";
  const long row_kib = static_cast<long>(bytes / 1024);
  EXPECT_GT(with_rows - before, row_kib * 9 / 10);
  EXPECT_LT(with_rows - before, row_kib * 3 / 2 + 16 * 1024);
  EXPECT_LT(after_readers - warm, 8 * 1024) << "memory grows with the requests";
}

// tavrik-report --serve over a file a run is still writing: whole lines are
// served as they come, a line without its newline waits for it, a line that
// is no row is named; SIGTERM ends it, with status 1 for the line left out.
TEST(TavrikReportServe, FollowsAGrowingFileByWholeLines) {
  temp_dir dir;
  const std::string rows_path = dir.file("rows.jsonl");
  write_file(rows_path, row_line({}) + "\n" + row_line({}) + "\n");
  serve_process serve(TAVRIK_REPORT_BIN, {"--serve", "0", rows_path}, dir.file("stderr.txt"));
  ASSERT_GT(serve.port(), 0) << serve.said();

  auto served = [&] {
    return json::parse(http_get(serve.port(), "/rows?from=0").body, nullptr, false).size();
  };
  auto append = [&](const std::string& text) {
    std::ofstream(rows_path, std::ios::app | std::ios::binary) << text;
  };
  auto wait_for_rows = [&](std::size_t count) {
    for (int k = 0; k < 40 && served() != count; ++k) usleep(100 * 1000);
    return served();
  };
  EXPECT_EQ(served(), 2u);
  const std::string third = row_line({"out/x.spot.jpg"});
  append(third.substr(0, 20));
  usleep(800 * 1000);
  EXPECT_EQ(served(), 2u) << "half a line was served";
  append(third.substr(20) + "\n\nnot a row\n" + row_line({}) + "\n");
  EXPECT_EQ(wait_for_rows(4), 4u);
  EXPECT_EQ(serve.stop(SIGTERM), 1);
  EXPECT_NE(serve.said().find(rows_path + ":5: not a JSON object"), std::string::npos) << serve.said();
}

TEST(TavrikReportServe, StopsCleanlyOnSigintAndRefusesBadAddresses) {
  temp_dir dir;
  const std::string rows_path = dir.file("rows.jsonl");
  write_file(rows_path, row_line({}) + "\n");
  {
    serve_process serve(TAVRIK_REPORT_BIN, {"--serve", "127.0.0.1:0", rows_path}, dir.file("err"));
    ASSERT_GT(serve.port(), 0) << serve.said();
    EXPECT_EQ(serve.stop(SIGINT), 0) << serve.said();
  }
  const std::vector<std::vector<std::string>> usage_errors = {
      {"--serve"}, {"--serve", "x", rows_path}, {"--serve", "70000", rows_path},
      {"--serve", "::1:8080", rows_path}, {"--serve", ":80", rows_path},
      {"--serve", "0", "-"}, {"--serve", "0", "-o", dir.file("r.html"), rows_path},
      {"--serve", "0"}};
  for (const auto& args : usage_errors) {
    EXPECT_EQ(run_program(TAVRIK_REPORT_BIN, args).status, 2) << args.back();
  }
}

// tavrik --serve end to end: a run with worker processes serves every row,
// equal to its --json file, and the previews its rows name; it keeps
// serving --serve-after seconds after the run and then ends, and a signal
// during that wait ends it at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "file_bytes.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

using steady = std::chrono::steady_clock;

// tavrik started in `folder` with its standard error in a file.
class serving_run {
 public:
  serving_run(const std::string& folder, const std::vector<std::string>& args)
      : stderr_path_(folder + "/stderr.txt") {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (chdir(folder.c_str()) != 0) _exit(127);
      const int err = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_WRONLY);
      dup2(err, 2);
      dup2(null, 1);
      std::vector<char*> argv = {const_cast<char*>(TAVRIK_BIN)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~serving_run() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The port from "tavrik: serving http://127.0.0.1:PORT/", 0 when it does
  // not come within a minute.
  int port() const {
    const std::regex address("tavrik: serving http://127\\.0\\.0\\.1:([0-9]+)/");
    std::smatch match;
    for (int waited = 0; waited < 1200; ++waited) {
      const std::string said = read_file(stderr_path_);
      if (std::regex_search(said, match, address)) return std::stoi(match[1]);
      usleep(50 * 1000);
    }
    return 0;
  }

  // Waits up to `limit` for the run to end; its raw wait status, or -1.
  int wait(std::chrono::seconds limit) {
    const auto deadline = steady::now() + limit;
    int raw = 0;
    while (steady::now() < deadline) {
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        pid_ = -1;
        return raw;
      }
      usleep(20 * 1000);
    }
    return -1;
  }

  void signal(int number) const { kill(pid_, number); }
  std::string said() const { return read_file(stderr_path_); }

 private:
  std::string stderr_path_;
  pid_t pid_ = -1;
};

// The served rows once there are `count`, polled every 100 ms for a minute.
nlohmann::json all_rows(httplib::Client& client, std::size_t count) {
  for (int tries = 0; tries < 600; ++tries) {
    const auto reply = client.Get("/rows?from=0");
    if (reply && reply->status == 200) {
      nlohmann::json rows = nlohmann::json::parse(reply->body, nullptr, false);
      if (rows.is_array() && rows.size() >= count) return rows;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nlohmann::json::array();
}

std::string preview_of(const nlohmann::json& row) {
  for (const auto& output : row["outputs"]) {
    const std::string path = output.get<std::string>();
    if (path.size() > 12 && path.compare(path.size() - 12, 12, ".preview.jpg") == 0) return path;
  }
  return "";
}

class Serve : public ::testing::Test {
 protected:
  // Four generator frames and a missing one, named relative to the folder.
  std::vector<std::string> frames() {
    std::vector<std::string> names;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      const std::string name = "s_00" + std::to_string(seed) + ".img";
      EXPECT_TRUE(write_pattern(dir.file(name), small_pattern(seed)));
      names.push_back(name);
    }
    names.push_back("s_009.img");  // missing: an unreadable row
    return names;
  }

  temp_dir dir;
};

TEST_F(Serve, EveryRowAndPreviewThenEndsAfterTheWait) {
  std::vector<std::string> args = {"-kc", "0", "--jobs", "2", "--json", "rows.jsonl",
                                   "--serve", "0", "--serve-after", "3"};
  for (const auto& frame : frames()) args.push_back(frame);
  serving_run run(dir.path().string(), args);
  const int port = run.port();
  ASSERT_NE(port, 0) << run.said();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);

  const nlohmann::json served = all_rows(client, 5);
  const auto seen_all = steady::now();
  const std::vector<std::string> lines = split_lines(read_file(dir.file("rows.jsonl")));
  ASSERT_EQ(served.size(), lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(served[k], nlohmann::json::parse(lines[k])) << "row " << k;
    if (served[k]["status"] != "ok") continue;
    const std::string preview = preview_of(served[k]);
    ASSERT_FALSE(preview.empty()) << "row " << k << " names no preview";
    EXPECT_EQ(preview.find('/'), std::string::npos);  // as tavrik wrote it, relative
    const auto reply = client.Get("/file/" + std::to_string(k) + "/preview");
    ASSERT_TRUE(reply) << "row " << k;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, read_file(dir.file(preview))) << "row " << k;
  }

  const int raw = run.wait(std::chrono::seconds(60));
  const double waited = std::chrono::duration<double>(steady::now() - seen_all).count();
  ASSERT_TRUE(raw != -1 && WIFEXITED(raw)) << run.said();
  EXPECT_EQ(WEXITSTATUS(raw), 2);  // the missing frame
  // The rows were all there before the run ended, so the run went on at
  // most the wait and a little more after they were seen.
  EXPECT_LT(waited, 3 + 20);
  EXPECT_FALSE(client.Get("/rows?from=0"));  // nothing serves any more
}

TEST_F(Serve, SignalEndsTheWaitAfterTheRun) {
  std::vector<std::string> args = {"-ka", "0", "-kc", "0", "--serve", "0",
                                   "--serve-after", "600"};
  for (const auto& frame : frames()) args.push_back(frame);
  serving_run run(dir.path().string(), args);
  const int port = run.port();
  ASSERT_NE(port, 0) << run.said();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  ASSERT_EQ(all_rows(client, 5).size(), 5u);

  // The run has ended by now, well before the wait does: it still serves.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto reply = client.Get("/rows?from=4");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  ASSERT_EQ(run.wait(std::chrono::seconds(0)), -1) << "ended before the wait was over";

  const auto signalled = steady::now();
  run.signal(SIGTERM);
  const int raw = run.wait(std::chrono::seconds(30));
  ASSERT_NE(raw, -1) << "the signal did not end the wait";
  EXPECT_LT(std::chrono::duration<double>(steady::now() - signalled).count(), 10.0);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM);
}

TEST_F(Serve, AnAddressThatCannotBeBoundIsAUsageError) {
  // 192.0.2.1 is for documentation only: no interface of this machine has it.
  const command_result result =
      run_program_in(dir.path().string(), TAVRIK_BIN, {"--serve", "192.0.2.1:0", "s_001.img"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("tavrik: --serve 192.0.2.1:0: cannot serve there"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Processing"), std::string::npos) << "the run started";
}

}  // namespace

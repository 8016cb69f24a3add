// A run stopped by a signal, and writes that fail: whatever moment SIGINT,
// SIGTERM or SIGHUP reaches the process group, every product under its
// final name is whole, no temporary file and no process of the run is left,
// rows are whole lines and none says "failed", and the run ends by the
// signal; a closed standard output ends the run whatever --jobs, and a full
// disk under the rows, the common spot file or standard output is named and
// fails the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "diffgen/diffgen.h"
#include "e2e_support.h"
#include "file_bytes.h"
#include "run_command.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int image_count = 12;

std::string image_name(int k) { return "f_" + std::to_string(100 + k) + ".img"; }

// Every product of every image, the rows, the common spot file and the page.
std::vector<std::string> arguments(const std::string& jobs) {
  std::vector<std::string> args = {"--jobs", jobs,  "-kb",     "1",      "-ke",
                                   "1",      "-k8", "1",       "-k9",    "all.txt",
                                   "--json", "rows.jsonl", "--report", "page.html"};
  for (int k = 0; k < image_count; ++k) args.push_back(image_name(k));
  return args;
}

// Three large frames, linked under twelve names into each run's folder.
class Interrupt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames_ = new temp_dir;
    for (unsigned seed = 1; seed <= 3; ++seed) {
      diffgen::pattern p = small_pattern(seed);
      p.nslow = p.nfast = 2048;
      p.max_spots = 1000;
      ASSERT_TRUE(write_pattern(frames_->file("frame" + std::to_string(seed) + ".img"), p));
    }
    reference_ = new temp_dir;
    fill(*reference_);
    const command_result run = run_program_in(reference_->path().string(), TAVRIK_BIN,
                                              arguments("2"));
    ASSERT_EQ(run.status, 0) << run.out;
  }
  static void TearDownTestSuite() {
    delete frames_;
    delete reference_;
    frames_ = reference_ = nullptr;
  }

  static void fill(const temp_dir& dir) {
    for (int k = 0; k < image_count; ++k) {
      const std::string frame = "frame" + std::to_string(1 + k % 3) + ".img";
      fs::create_hard_link(frames_->path() / frame, dir.path() / image_name(k));
    }
  }

  static temp_dir* frames_;
  static temp_dir* reference_;
};

temp_dir* Interrupt::frames_ = nullptr;
temp_dir* Interrupt::reference_ = nullptr;

// Starts tavrik in a process group of its own, with default signal actions
// (a shell running it in the background would have SIGINT ignored), output
// into files in `folder`.
pid_t start_in_own_group(const std::string& folder, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(folder.c_str()) != 0) _exit(127);
  const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TAVRIK_BIN));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(TAVRIK_BIN, argv.data());
  _exit(127);
}

bool is_input_or_console(const std::string& name) {
  const bool input = name.rfind("f_", 0) == 0 && name.size() == image_name(0).size();
  return input || name == "stdout.txt" || name == "stderr.txt";
}

// The signal comes once `rows_before` rows are written, `extra_ms` later:
// moments tied to the run's progress, whatever the machine's speed.
struct stop_case {
  const char* jobs;
  int signal_number;
  int rows_before;
  int extra_ms;
  bool second_signal;  // a second one 50 ms later: no waiting for workers
};

const stop_case stop_cases[] = {
    {"2", SIGINT, 0, 30, false},    {"2", SIGTERM, 2, 30, false}, {"2", SIGINT, 7, 10, false},
    {"2", SIGHUP, 4, 0, false},    {"2", SIGTERM, 3, 20, true},  {"1", SIGTERM, 0, 30, false},
    {"1", SIGINT, 3, 40, false},   {"1", SIGTERM, 8, 0, false},  {"1", SIGINT, 2, 20, true},
};

// Waits until the rows file is there (the run has started its images) and
// holds `rows` lines (at most 60 s).
void wait_for_rows(const temp_dir& dir, int rows) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    const std::string text = read_file(dir.file("rows.jsonl"));
    const bool started = fs::exists(dir.path() / "rows.jsonl");
    if (started && std::count(text.begin(), text.end(), '\n') >= rows) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void stop_and_check(const stop_case& c, const temp_dir& dir, const temp_dir& reference);

// One test over the table: the frames and the uninterrupted run are made once.
TEST_F(Interrupt, LeavesWholeProductsAndRowsAndEndsByTheSignal) {
  for (const stop_case& c : stop_cases) {
    SCOPED_TRACE(std::string("--jobs ") + c.jobs + ", " + strsignal(c.signal_number) + " after " +
                 std::to_string(c.rows_before) + " rows and " + std::to_string(c.extra_ms) +
                 " ms" + (c.second_signal ? ", twice" : ""));
    temp_dir dir;
    fill(dir);
    stop_and_check(c, dir, *reference_);
  }
}

void stop_and_check(const stop_case& c, const temp_dir& dir, const temp_dir& reference) {
  const pid_t pid = start_in_own_group(dir.path().string(), arguments(c.jobs));
  ASSERT_GT(pid, 0);
  wait_for_rows(dir, c.rows_before);
  std::this_thread::sleep_for(std::chrono::milliseconds(c.extra_ms));
  ASSERT_EQ(kill(-pid, c.signal_number), 0);
  const auto signalled = std::chrono::steady_clock::now();
  if (c.second_signal) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(-pid, c.signal_number);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::chrono::duration<double> stopping = std::chrono::steady_clock::now() - signalled;
  EXPECT_LT(stopping.count(), 5.0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal came";
  EXPECT_EQ(WTERMSIG(status), c.signal_number);
  // No worker is left in the group.
  EXPECT_EQ(kill(-pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  const std::string err = read_file(dir.file("stderr.txt"));
  EXPECT_NE(err.find("tavrik: interrupted after "), std::string::npos) << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;

  // Every file is an input, the console, or a product byte-identical to the
  // one an uninterrupted run writes; nothing else (no temporary file).
  const std::string rows_text = read_file(dir.file("rows.jsonl"));
  const std::string common = read_file(dir.file("all.txt"));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (is_input_or_console(name) || name == "rows.jsonl" || name == "all.txt") continue;
    if (name == "page.html") continue;  // its rows are the run's own
    ASSERT_TRUE(fs::exists(reference.path() / name)) << "unexpected file " << name;
    EXPECT_EQ(read_file(entry.path().string()), read_file(reference.file(name)))
        << name << " is not whole";
  }
  // A second signal may come before the page is written, or after.
  if (!c.second_signal) {
    EXPECT_TRUE(fs::exists(dir.path() / "page.html"));
  }

  // Rows: whole lines, each the reference's row (time aside), none failed.
  EXPECT_TRUE(rows_text.empty() || rows_text.back() == '\n');
  EXPECT_TRUE(common.empty() || common.back() == '\n');
  const std::vector<nlohmann::json> reference_rows = [&reference] {
    std::vector<nlohmann::json> rows;
    for (const std::string& line : split_lines(read_file(reference.file("rows.jsonl"))))
      rows.push_back(nlohmann::json::parse(line));
    return rows;
  }();
  const std::vector<std::string> lines = split_lines(rows_text);
  EXPECT_LT(lines.size(), static_cast<std::size_t>(image_count));
  const std::string console = read_file(dir.file("stdout.txt"));
  for (const std::string& line : lines) {
    nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(row.is_discarded()) << line;
    EXPECT_NE(row["status"], "failed");
    nlohmann::json expected = reference_rows.at(row["index"].get<std::size_t>());
    for (const char* when : {"seconds", "finished_at"}) {
      row.erase(when);
      expected.erase(when);
    }
    EXPECT_EQ(row, expected);
    EXPECT_NE(console.find("Processing image file " + row["file"].get<std::string>()),
              std::string::npos);
  }
}

// Small frames for the runs into closed and full outputs.
void write_small_frames(const temp_dir& dir, int count) {
  for (int k = 0; k < count; ++k) {
    diffgen::pattern p = small_pattern(40 + static_cast<unsigned>(k));
    p.nslow = p.nfast = 420;
    p.max_spots = 120;
    ASSERT_TRUE(write_pattern(dir.file(image_name(k)), p));
  }
}

std::string quoted_command(const std::vector<std::string>& args) {
  std::string command = shell_quote(TAVRIK_BIN);
  for (const std::string& a : args) command += " " + shell_quote(a);
  return command;
}

bool temporary_file_left(const temp_dir& dir) {
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().front() == '.') return true;
  }
  return false;
}

TEST(FailedWrites, ClosedStandardOutputEndsTheRunWhateverJobs) {
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    temp_dir dir;
    constexpr int count = 8;
    write_small_frames(dir, count);
    std::vector<std::string> args = {"--jobs", jobs, "-kb", "1"};
    for (int k = 0; k < count; ++k) args.push_back(image_name(k));
    // Standard output is a pipe whose reading end is closed before the run
    // starts (a reader that closes it "at once" may, on a loaded machine,
    // first let the whole run through); the run's own status goes to a file.
    const command_result run = run_shell(
        "cd " + shell_quote(dir.path().string()) +
        " && mkfifo closed_pipe && exec 3<>closed_pipe 4>closed_pipe 3<&- && { " +
        quoted_command(args) + " >&4 2>/dev/null; echo $? > status; }");
    EXPECT_EQ(read_file(dir.file("status")), "141\n");
    EXPECT_FALSE(fs::exists(dir.path() / "f_107.log")) << "the run went on into a closed pipe";
    EXPECT_FALSE(temporary_file_left(dir));
  }
}

TEST(FailedWrites, FullDiskIsNamedAndFailsTheRun) {
  struct full_case {
    std::vector<std::string> options;
    std::string redirect;
    std::string message;
  };
  const std::vector<full_case> cases = {
      {{"--json", "/dev/full"}, "", "tavrik: /dev/full: cannot be written (No space left on device)"},
      {{"-k8", "1", "-k9", "/dev/full"}, "",
       "tavrik: /dev/full: cannot be written (No space left on device)"},
      {{}, ">/dev/full", "tavrik: standard output: cannot be written (No space left on device)"},
      {{"--json", "-"}, ">/dev/full",
       "tavrik: standard output: cannot be written (No space left on device)"},
  };
  temp_dir dir;
  write_small_frames(dir, 2);
  for (const char* jobs : {"1", "2"}) {
    for (const full_case& c : cases) {
      std::vector<std::string> args = {"--jobs", jobs};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.push_back(image_name(0));
      args.push_back(image_name(1));
      SCOPED_TRACE(quoted_command(args) + " " + c.redirect);
      const command_result run =
          run_shell("cd " + shell_quote(dir.path().string()) + " && " + quoted_command(args) +
                    " 2>&1 " + (c.redirect.empty() ? ">/dev/null" : c.redirect));
      EXPECT_EQ(run.status, 2);
      // Named once, however many rows or blocks could not be written.
      const std::size_t at = run.out.find(c.message);
      EXPECT_NE(at, std::string::npos) << run.out;
      EXPECT_EQ(run.out.find(c.message, at + 1), std::string::npos) << run.out;
    }
  }
}

}  // namespace

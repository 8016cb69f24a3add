// Live screening of a watched folder (--watch) while writers are at work in
// it: a file copied in chunks with pauses, one renamed into place, one in a
// subfolder made meanwhile (--recursive 1), a stack whose data file comes
// after its master, and a file there from the start. Every frame is
// screened exactly once, never half-written, with the verdict line and row
// figures the file run of the same files gives; --idle ends the run. The
// same with --poll.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch_run.h"
#include "folder_writers.h"

namespace fs = std::filesystem;

namespace {

// A small generator frame as CBF bytes.
std::string cbf_frame(const temp_dir& staging, int seed) {
  const std::string path = staging.file("frame_" + std::to_string(seed) + ".cbf");
  const command_result made =
      run_program(TAVRIK_GEN_BIN, {"--size", "256", "--seed", std::to_string(seed), "--spots",
                                   "60", "--saturated", "1", "--format", "cbf", "-o", path});
  EXPECT_EQ(made.status, 0) << made.out;
  return read_file(path);
}

// tavrik watching `folder` in a thread of the test, rows and products in
// `out`.
class watching_run {
 public:
  watching_run(const std::string& folder, const temp_dir& out, std::vector<std::string> extra)
      : screening_([this, folder, &out, extra] {
          std::vector<std::string> args = {"--watch",  folder, "--recursive", "1",
                                           "--jobs",   "2",    "--json",      "rows.jsonl",
                                           "--outdir", "products"};
          args.insert(args.end(), extra.begin(), extra.end());
          const auto begun = std::chrono::steady_clock::now();
          run_ = run_batch_command(out.path().string(), args, scratch_);
          seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        }) {}
  ~watching_run() {
    if (screening_.joinable()) screening_.join();
  }
  const batch_run& finish() {
    screening_.join();
    return run_;
  }
  double seconds() const { return seconds_; }

 private:
  temp_dir scratch_;
  batch_run run_;
  double seconds_ = 0;
  std::thread screening_;
};

// Rows by "FILE#FRAME".
std::map<std::string, nlohmann::ordered_json> rows_by_frame(
    const std::vector<nlohmann::ordered_json>& rows, std::vector<std::string>* repeated = nullptr) {
  std::map<std::string, nlohmann::ordered_json> by_frame;
  for (const auto& row : rows) {
    const std::string frame = row["frame"].is_null() ? "0" : row["frame"].dump();
    const std::string key = row["file"].get<std::string>() + "#" + frame;
    if (by_frame.count(key) != 0 && repeated != nullptr) repeated->push_back(key);
    by_frame[key] = row;
  }
  return by_frame;
}

// Waits, up to a minute, until the rows file holds a row of `file`, one the
// folder held at the start: the watch is set before the folder is scanned,
// so from then on every file written is one the run sees being written (a
// fixed pause is too short for a run starting slowly on a loaded machine).
void wait_for_row_of(const std::string& rows_path, const std::string& file) {
  for (int k = 0; k < 600 && read_file(rows_path).find("\"" + file + "\"") == std::string::npos; ++k) {
    pause_ms(100);
  }
}

class WatchedFolder : public ::testing::TestWithParam<bool> {};

TEST_P(WatchedFolder, EveryFrameOnceAndAsTheFileRunScreensIt) {
  const bool polling = GetParam();
  temp_dir watched, staging, out;
  const std::string folder = watched.path().string();
  const std::string first = cbf_frame(staging, 1);
  const std::string second = cbf_frame(staging, 2);
  const std::string third = cbf_frame(staging, 3);
  const staged_stack stack = make_stack(staging, 3, 160, {"--spots", "40"});
  ASSERT_FALSE(stack.master.empty());
  write_file(watched.file("at_start.cbf"), first);

  std::vector<std::string> extra = {"--idle", "2"};
  if (polling) extra.insert(extra.end(), {"--poll", "0.2"});
  watching_run run(folder, out, extra);
  wait_for_row_of(out.file("rows.jsonl"), watched.file("at_start.cbf"));
  // Each file takes several poll intervals, so that a poll sees it half-written.
  write_in_chunks(watched.file("chunked.cbf"), second, 5, 80);
  write_in_chunks(watched.file(".renamed.cbf.tmp"), third, 5, 80);
  fs::rename(watched.file(".renamed.cbf.tmp"), watched.file("renamed.cbf"));
  fs::create_directories(watched.file("sub/deeper"));
  pause_ms(100);
  write_in_chunks(watched.file("sub/deeper/nested.cbf"), first, 5, 80);
  write_in_chunks(watched.file("s_master.h5"), read_file(stack.master), 2, 80);
  pause_ms(300);
  write_in_chunks(watched.file("s_data_000001.h5"), read_file(stack.data), 5, 80);
  const batch_run& live = run.finish();
  ASSERT_EQ(live.status, 0) << live.err << live.out << read_file(out.file("rows.jsonl"));
  EXPECT_LT(run.seconds(), 30.0) << "--idle should end the run";

  const std::vector<std::string> files = {
      watched.file("at_start.cbf"), watched.file("chunked.cbf"), watched.file("renamed.cbf"),
      watched.file("sub/deeper/nested.cbf"), watched.file("s_master.h5")};
  temp_dir by_file_out, scratch;
  std::vector<std::string> file_args = {"-ka", "0", "-kc", "0", "--json", "rows.jsonl",
                                        "--outdir", "products"};
  file_args.insert(file_args.end(), files.begin(), files.end());
  const batch_run by_file = run_batch_command(by_file_out.path().string(), file_args, scratch);
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  const auto expected = rows_by_frame(json_rows(read_file(by_file_out.file("rows.jsonl"))));
  ASSERT_EQ(expected.size(), 7u);

  const auto rows = json_rows(read_file(out.file("rows.jsonl")));
  std::vector<std::string> repeated;
  const auto got = rows_by_frame(rows, &repeated);
  EXPECT_TRUE(repeated.empty()) << "screened twice: " << repeated.front();
  EXPECT_EQ(rows.size(), expected.size());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front()["file"], watched.file("at_start.cbf")) << "files there at the start first";
  const auto file_verdicts = verdicts_by_name(by_file.out);
  const auto live_verdicts = verdicts_by_name(live.out);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k]["index"], k);
    EXPECT_TRUE(rows[k]["total"].is_null());
  }
  for (const auto& [key, want] : expected) {
    SCOPED_TRACE(key);
    const auto found = got.find(key);
    ASSERT_NE(found, got.end()) << "never screened";
    for (const char* figure : figure_keys) EXPECT_EQ(found->second[figure], want[figure]) << figure;
  }
  EXPECT_EQ(live_verdicts, file_verdicts);
  // A live run writes the log and the rows only, into --outdir.
  std::set<std::string> products;
  for (const auto& entry : fs::directory_iterator(out.file("products"))) {
    products.insert(entry.path().filename().string());
  }
  EXPECT_EQ(products, (std::set<std::string>{"at_start.log", "chunked.log", "renamed.log",
                                             "nested.log", "s_000001.log", "s_000002.log",
                                             "s_000003.log"}));
}

INSTANTIATE_TEST_SUITE_P(modes, WatchedFolder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "poll" : "inotify"; });

// A file written again after it was screened is screened again, and
// standard error says so; a master whose data file never comes gets its row
// with the reason at idle. Products go next to the files without --outdir.
TEST(WatchedFolderEvents, RewriteAndAMasterWithoutItsData) {
  temp_dir watched, staging, out;
  const std::string first = cbf_frame(staging, 1);
  const std::string second = cbf_frame(staging, 2);
  const staged_stack stack = make_stack(staging);
  ASSERT_FALSE(stack.master.empty());
  const std::string image = watched.file("a.cbf");
  write_file(image, first);
  temp_dir scratch;
  batch_run live;
  std::thread screening([&] {
    live = run_batch_command(out.path().string(),
                             {"--watch", watched.path().string(), "--idle", "1.5", "--json",
                              "rows.jsonl"},
                             scratch);
  });
  wait_for_row_of(out.file("rows.jsonl"), image);
  write_file(image, second);
  write_file(watched.file("s_master.h5"), read_file(stack.master));
  screening.join();
  EXPECT_EQ(live.status, 2) << live.err;
  const auto rows = json_rows(read_file(out.file("rows.jsonl")));
  ASSERT_EQ(rows.size(), 3u) << live.err;
  EXPECT_EQ(rows[0]["file"], image);
  EXPECT_EQ(rows[1]["file"], image);
  EXPECT_NE(rows[0]["spots"], rows[1]["spots"]) << "the second screening reads the new bytes";
  EXPECT_NE(live.err.find("tavrik: " + image + ": written again after it was screened; screened again"),
            std::string::npos)
      << live.err;
  EXPECT_EQ(rows[2]["file"], watched.file("s_master.h5"));
  EXPECT_EQ(rows[2]["status"], "unreadable");
  EXPECT_NE(rows[2]["message"].get<std::string>().find("s_data_000001.h5"), std::string::npos)
      << rows[2]["message"];
  EXPECT_TRUE(fs::exists(watched.file("a.log")));
}

// --frames takes the frames of a watched stack as it takes those of a stack
// on the command line; single images are not stacks and are all screened.
// (The stack's small frames get "skipped" rows: what counts is which come.)
TEST(WatchedFolderEvents, FramesSelectsTheFramesOfWatchedStacks) {
  temp_dir watched, staging, out, scratch;
  const staged_stack stack = make_stack(staging, 4);
  ASSERT_FALSE(stack.master.empty());
  write_file(watched.file("s_data_000001.h5"), read_file(stack.data));
  write_file(watched.file("s_master.h5"), read_file(stack.master));
  write_file(watched.file("a.cbf"), cbf_frame(staging, 1));
  const batch_run live = run_batch_command(
      out.path().string(),
      {"--watch", watched.path().string(), "--idle", "1", "--frames", "2:3", "--json", "rows.jsonl"},
      scratch);
  std::set<std::string> screened;
  for (const auto& row : json_rows(read_file(out.file("rows.jsonl")))) {
    screened.insert(fs::path(row["file"].get<std::string>()).filename().string() + "#" +
                    row["frame"].dump());
  }
  EXPECT_EQ(screened, (std::set<std::string>{"a.cbf#null", "s_master.h5#2", "s_master.h5#3"}));
}

// Two files of one stem write products of the same names: the later one's
// replace the earlier one's, and standard error says so.
TEST(WatchedFolderEvents, FilesOfOneStemSayWhoseProductsTheyReplace) {
  temp_dir watched, staging, out, scratch;
  write_file(watched.file("x.cbf"), cbf_frame(staging, 1));
  const std::string smv = staging.file("x.img");
  ASSERT_EQ(run_program(TAVRIK_GEN_BIN, {"--size", "256", "--spots", "60", "-o", smv}).status, 0);
  write_file(watched.file("x.img"), read_file(smv));
  const batch_run live = run_batch_command(
      out.path().string(), {"--watch", watched.path().string(), "--idle", "1", "--jobs", "1"},
      scratch);
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_NE(live.err.find("tavrik: " + watched.file("x.img") +
                          ": its products have the names of those of " + watched.file("x.cbf") +
                          ", screened before; they are replaced"),
            std::string::npos)
      << live.err;
}

// On a terminal the progress line of a live run counts the images done and
// the frames ready that wait for a worker: four files there at the start,
// one worker.
TEST(WatchedFolderEvents, ProgressLineCountsTheFramesWaiting) {
  if (run_program("sh", {"-c", "command -v script"}).status != 0) {
    GTEST_SKIP() << "script(1) is not installed";
  }
  temp_dir watched, staging, out;
  const std::string frame = cbf_frame(staging, 1);
  for (const char* name : {"a.cbf", "b.cbf", "c.cbf", "d.cbf"}) write_file(watched.file(name), frame);
  const std::string inner = "cd " + shell_quote(out.path().string()) + " && " +
                            shell_quote(TAVRIK_BIN) + " --watch " +
                            shell_quote(watched.path().string()) + " --idle 1 >/dev/null";
  const std::string terminal = run_program("script", {"-qec", inner, "/dev/null"}).out;
  EXPECT_NE(terminal.find("tavrik: 1 images, "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" frames/s, 3 waiting"), std::string::npos) << terminal;
}

// A signal stops a live run cleanly: it ends by the signal and says how
// many images it finished, with no total to give.
TEST(WatchedFolderEvents, InterruptSaysHowManyImagesWereDone) {
  temp_dir watched, staging, out;
  write_file(watched.file("a.cbf"), cbf_frame(staging, 1));
  const command_result run = run_shell(
      "cd " + shell_quote(out.path().string()) + " && { " + shell_quote(TAVRIK_BIN) + " --watch " +
      shell_quote(watched.path().string()) +
      " --json rows.jsonl >/dev/null 2>err.txt & pid=$!; "
      "n=0; while [ ! -s rows.jsonl ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; "
      // A background job of sh ignores SIGINT; SIGTERM stops the run alike.
      "kill -TERM $pid; wait $pid; echo $?; }");
  EXPECT_EQ(run.out, "143\n");  // 128 + SIGTERM: ended by the signal
  EXPECT_NE(read_file(out.file("err.txt")).find("tavrik: interrupted after 1 images\n"),
            std::string::npos)
      << read_file(out.file("err.txt"));
  EXPECT_EQ(json_rows(read_file(out.file("rows.jsonl"))).size(), 1u);
}

TEST(WatchedFolderEvents, UsageErrors) {
  temp_dir dir, scratch;
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  };
  const usage_case cases[] = {
      {{"--watch", dir.path().string(), "--shard", "0/2"},
       "tavrik: --shard: not with a live source (--watch)"},
      {{"--watch", dir.path().string(), "a.cbf"},
       "tavrik: a.cbf: no image arguments with a live source (--watch)"},
      {{"--watch", dir.path().string(), "--stream", "tcp://127.0.0.1:1"},
       "tavrik: --watch: not with --stream"},
      {{"--watch", dir.file("missing")}, "tavrik: --watch " + dir.file("missing") + ": cannot watch it"},
  };
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.message);
    const batch_run run = run_batch_command(dir.path().string(), c.args, scratch);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace

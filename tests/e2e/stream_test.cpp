// Live screening of a detector's stream (--stream): frames replayed with
// tavrik-replay give the verdict lines and row figures of the same frames
// screened as files, for every compression; a message that cannot be
// decoded gives an unreadable row and the run goes on; no process keeps a
// message's memory file once its frame is done.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "batch_run.h"
#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

const char* const compressions[] = {"bslz4", "lz4", "none"};

// tavrik-replay sending `files` on a free port; the endpoint it bound.
class replay {
 public:
  replay(const std::vector<std::string>& files, const std::string& compression) {
    std::string command = shell_quote(TAVRIK_REPLAY_BIN) + " --compression " + compression +
                          " 'tcp://127.0.0.1:*'";
    for (const std::string& file : files) command += " " + shell_quote(file);
    pipe_ = popen(command.c_str(), "r");
    char line[256] = "";
    if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) endpoint_ = line;
    endpoint_.erase(endpoint_.find_last_not_of("\r\n") + 1);
  }
  ~replay() { finish(); }
  const std::string& endpoint() const { return endpoint_; }
  int finish() {
    const int status = pipe_ != nullptr ? pclose(pipe_) : -1;
    pipe_ = nullptr;
    return status;
  }

 private:
  FILE* pipe_ = nullptr;
  std::string endpoint_;
};

// Screens `files` once as files and once through the stream of each
// compression; every frame gets the same verdict line and figures.
void expect_stream_screens_as_files(const std::vector<std::string>& files,
                                    const std::vector<std::string>& extra) {
  temp_dir scratch;
  const fs::path folder = fs::path(files.front()).parent_path();
  std::vector<std::string> file_args = {"-ka", "0", "-kc", "0", "--json", "files.jsonl"};
  file_args.insert(file_args.end(), extra.begin(), extra.end());
  file_args.insert(file_args.end(), files.begin(), files.end());
  const batch_run by_file = run_batch_command(folder.string(), file_args, scratch);
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  const auto file_rows = json_rows(read_file((folder / "files.jsonl").string()));
  const auto file_verdicts = verdicts_by_name(by_file.out);
  ASSERT_EQ(file_rows.size(), files.size());

  for (const char* compression : compressions) {
    SCOPED_TRACE(compression);
    temp_dir out;
    replay sender(files, compression);
    ASSERT_FALSE(sender.endpoint().empty()) << "tavrik-replay printed no endpoint";
    std::vector<std::string> args = {"--stream", sender.endpoint(), "--series", "1", "--idle",
                                     "120",      "--jobs",          "2",        "--json",
                                     "rows.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    const batch_run live = run_batch_command(out.path().string(), args, scratch);
    EXPECT_EQ(sender.finish(), 0);
    ASSERT_EQ(live.status, 0) << live.err;
    const auto rows = json_rows(read_file(out.file("rows.jsonl")));
    ASSERT_EQ(rows.size(), files.size());
    const auto verdicts = verdicts_by_name(live.out);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k]["index"], k);
      EXPECT_TRUE(rows[k]["total"].is_null());
      EXPECT_EQ(rows[k]["file"], sender.endpoint());
      EXPECT_EQ(rows[k]["series_id"], 1);
      const int frame = rows[k]["frame"].get<int>();
      ASSERT_GE(frame, 1);
      ASSERT_LE(frame, static_cast<int>(files.size()));
      const auto& expected = file_rows[static_cast<std::size_t>(frame - 1)];
      SCOPED_TRACE(expected["file"].get<std::string>());
      for (const char* key : figure_keys) EXPECT_EQ(rows[k][key], expected[key]) << key;
      const std::string file_name =
          expected["frame"].is_null() ? files[static_cast<std::size_t>(frame - 1)]
                                      : files[static_cast<std::size_t>(frame - 1)] + " frame " +
                                            expected["frame"].dump();
      EXPECT_EQ(verdicts.at(sender.endpoint() + " frame " + std::to_string(frame)),
                file_verdicts.at(file_name));
    }
    // By default a live run writes the log and the rows only.
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out.path())) {
      written.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(written.size(), files.size() + 1);
    for (const std::string& name : written) {
      EXPECT_TRUE(name == "rows.jsonl" || name.rfind(".log") == name.size() - 4) << name;
    }
  }
}

std::vector<std::string> generator_frames(const temp_dir& dir, int count) {
  std::vector<std::string> files;
  for (int k = 1; k <= count; ++k) {
    const std::string file = dir.file("gen_00000" + std::to_string(k) + ".cbf");
    const int status = run_program(TAVRIK_GEN_BIN, {"--size", "512", "--seed", std::to_string(k),
                                                    "--saturated", "2", "--ice-default",
                                                    "--format", "cbf", "-o", file})
                           .status;
    EXPECT_EQ(status, 0);
    files.push_back(file);
  }
  return files;
}

// Pictures asked for on the command line are those of the same frames read
// from files, byte for byte, whatever the compression.
TEST(Stream, PicturesAskedForAreTheFilesPictures) {
  temp_dir dir;
  temp_dir scratch;
  const std::vector<std::string> files = generator_frames(dir, 2);
  const batch_run by_file = run_batch_command(dir.path().string(), files, scratch);
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  for (const char* compression : compressions) {
    SCOPED_TRACE(compression);
    temp_dir out;
    replay sender(files, compression);
    ASSERT_FALSE(sender.endpoint().empty()) << "tavrik-replay printed no endpoint";
    const batch_run live = run_batch_command(
        out.path().string(),
        {"--stream", sender.endpoint(), "--series", "1", "--idle", "120", "--name", "gen", "-ka",
         "1", "-kc", "1"},
        scratch);
    EXPECT_EQ(sender.finish(), 0);
    ASSERT_EQ(live.status, 0) << live.err;
    for (const char* suffix : {".jpg", ".spot.jpg"}) {
      for (const char* frame : {"000001", "000002"}) {
        SCOPED_TRACE(std::string(frame) + suffix);
        const std::string from_file = read_file(dir.file(std::string("gen_") + frame + suffix));
        ASSERT_FALSE(from_file.empty());
        EXPECT_TRUE(read_file(out.file(std::string("gen_") + frame + suffix)) == from_file);
      }
    }
  }
}

// --frames takes the images of a stream as it takes the frames of a stack:
// image N (image_id N - 1) when FIRST <= N <= LAST, every STEP-th.
TEST(Stream, FramesSelectsTheImagesScreened) {
  temp_dir dir, out, scratch;
  const std::vector<std::string> files = generator_frames(dir, 5);
  replay sender(files, "lz4");
  ASSERT_FALSE(sender.endpoint().empty()) << "tavrik-replay printed no endpoint";
  const batch_run live = run_batch_command(
      out.path().string(),
      {"--stream", sender.endpoint(), "--series", "1", "--idle", "120", "--frames", "2:5:2",
       "--json", "rows.jsonl"},
      scratch);
  EXPECT_EQ(sender.finish(), 0);
  ASSERT_EQ(live.status, 0) << live.err;
  std::set<int> frames;
  for (const auto& row : json_rows(read_file(out.file("rows.jsonl")))) {
    frames.insert(row["frame"].get<int>());
  }
  EXPECT_EQ(frames, (std::set<int>{2, 4}));
}

TEST(Stream, GeneratorFramesScreenAsTheirFiles) {
  temp_dir dir;
  expect_stream_screens_as_files(generator_frames(dir, 3), {});
}

// Real detector frames, each with the geometry its file lacks on the
// command line (the Eiger data file has none: it lives in a master file).
TEST(Stream, RealFramesScreenAsTheirFiles) {
  struct real_case {
    const char* file;
    const char* link;  // a link to the frame, named as a frame of a run
    std::vector<std::string> geometry;
  };
  const real_case cases[] = {
      {"pilatus6m_x06sa_run2_1_00148.cbf", "pilatus_00148.cbf", {}},
      {"eiger4m_frame_bslz4.h5", "eiger4m_00001.h5",
       {"--pixel-size", "0.075", "--distance", "150", "--wavelength", "1", "-k6", "81.2", "-k7",
        "77.6"}},
  };
  for (const real_case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string frame = std::string(TAVRIK_REAL_DATA_DIR) + "/" + c.file;
    if (!fs::exists(frame)) {
      GTEST_SKIP() << "real detector frames are not at " << TAVRIK_REAL_DATA_DIR;
    }
    temp_dir dir;
    const std::string link = dir.file(c.link);
    fs::create_symlink(fs::absolute(frame), link);  // the file run's products land beside the link
    expect_stream_screens_as_files({link}, c.geometry);
  }
}

// The messages of one replayed series, pushed by the test itself so that
// messages can be left out or hostile ones put in between.
class pushed_series {
 public:
  explicit pushed_series(const temp_dir& dir) : push_(context_, zmq::socket_type::push) {
    files_ = generator_frames(dir, 2);
    const std::string saved = dir.file("saved");
    fs::create_directory(saved);
    EXPECT_EQ(run_program(TAVRIK_REPLAY_BIN, {"--save", saved, files_[0], files_[1]}).status, 0);
    start = read_file(saved + "/start.cbor");
    first = read_file(saved + "/image_000000.cbor");
    second = read_file(saved + "/image_000001.cbor");
    end = read_file(saved + "/end.cbor");
    push_.set(zmq::sockopt::linger, 5000);
    push_.bind("tcp://127.0.0.1:*");
    endpoint = push_.get(zmq::sockopt::last_endpoint);
  }

  // Runs tavrik on the stream in `cwd` while the messages are pushed.
  batch_run screen(const std::string& cwd, const std::vector<std::string>& messages,
                   const std::vector<std::string>& extra) {
    temp_dir scratch;
    std::vector<std::string> args = {"--stream", endpoint, "--series", "1",
                                     "--idle",   "120",    "--json",   "rows.jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    batch_run run;
    std::thread screening([&] { run = run_batch_command(cwd, args, scratch); });
    // A PUSH socket holds each message until the receiver has connected.
    for (const std::string& message : messages) {
      push_.send(zmq::buffer(message), zmq::send_flags::none);
    }
    screening.join();
    return run;
  }

  std::string endpoint, start, first, second, end;

 private:
  std::vector<std::string> files_;
  zmq::context_t context_;
  zmq::socket_t push_;
};

TEST(Stream, AMessageThatCannotBeDecodedGivesAnUnreadableRowAndTheRunGoesOn) {
  temp_dir dir;
  pushed_series series(dir);
  ASSERT_FALSE(series.first.empty());
  const batch_run live = series.screen(
      dir.path().string(),
      {series.start, series.first, "not a CBOR message",
       series.first.substr(0, series.first.size() / 2), series.second, series.end},
      {});
  EXPECT_EQ(live.status, 2);
  const auto rows = json_rows(read_file(dir.file("rows.jsonl")));
  ASSERT_EQ(rows.size(), 4u);
  std::map<std::string, int> statuses;
  for (const auto& row : rows) {
    statuses[row["status"].get<std::string>()] += 1;
    if (row["status"] == "unreadable") {
      ASSERT_TRUE(row["message"].is_string());
      EXPECT_FALSE(row["message"].get<std::string>().empty());
      EXPECT_NE(live.err.find("tavrik: " + series.endpoint + ": " +
                              row["message"].get<std::string>()),
                std::string::npos)
          << live.err;
    }
  }
  EXPECT_EQ(statuses["ok"], 2);
  EXPECT_EQ(statuses["unreadable"], 2);
  EXPECT_TRUE(fs::exists(dir.file("series_1_000002.log")));
}

// An image whose start was missed is screened when the command line gives
// the whole geometry, and is unreadable otherwise.
TEST(Stream, AnImageWithoutItsStartNeedsTheWholeGeometry) {
  const std::vector<std::string> geometry = {"--pixel-size", "0.1", "-k6",          "25.6",
                                             "-k7",          "25.6", "--wavelength", "1",
                                             "--distance",   "37.5"};
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given);
    temp_dir dir;
    pushed_series series(dir);
    std::vector<std::string> extra = {"--name", "scan"};
    if (given) extra.insert(extra.end(), geometry.begin(), geometry.end());
    const batch_run live = series.screen(dir.path().string(), {series.first, series.end}, extra);
    const auto rows = json_rows(read_file(dir.file("rows.jsonl")));
    ASSERT_EQ(rows.size(), 1u) << live.err;
    EXPECT_EQ(rows[0]["frame"], 1);
    EXPECT_EQ(rows[0]["status"], given ? "ok" : "unreadable");
    EXPECT_EQ(fs::exists(dir.file("scan_000001.log")), given);
    EXPECT_EQ(live.status, given ? 0 : 2);
  }
}

// The descriptors of message memory files held by the processes working in
// `folder` (the run, its receiving process and its workers); `processes`
// counts those processes.
int message_files_held_in(const fs::path& folder, int& processes) {
  const fs::path wanted = fs::canonical(folder);
  int held = 0;
  processes = 0;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(process.path() / "cwd", error) != wanted || error) continue;
    ++processes;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (!error && target.rfind("/memfd:tavrik-message", 0) == 0) ++held;
    }
  }
  return held;
}

// Every message reaches its worker as a memory file; once its frame is
// done no process holds it: not the run, not the receiving process, not a
// worker, not even one started afresh (after a worker died on frame 5)
// while the run held the next frame in hand.
TEST(Stream, NoProcessKeepsAMessageFileOnceItsFrameIsDone) {
  temp_dir dir;
  temp_dir scratch;
  const std::vector<std::string> frames = generator_frames(dir, 2);
  const std::string saved = dir.file("saved");
  fs::create_directory(saved);
  constexpr int images = 12;
  std::vector<std::string> replay_args = {"--save", saved};
  for (int k = 0; k < images; ++k) replay_args.push_back(frames[k % 2]);
  ASSERT_EQ(run_program(TAVRIK_REPLAY_BIN, replay_args).status, 0);
  zmq::context_t context;
  zmq::socket_t push(context, zmq::socket_type::push);
  push.set(zmq::sockopt::linger, 5000);
  push.bind("tcp://127.0.0.1:*");
  const std::string endpoint = push.get(zmq::sockopt::last_endpoint);
  const std::string crash_on = endpoint.substr(endpoint.rfind('/') + 1) + " frame 5";
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);

  batch_run live;
  std::thread screening([&] {
    live = run_batch_command(out.string(),
                             {"--stream", endpoint, "--series", "1", "--idle", "120", "--jobs",
                              "2", "--json", "rows.jsonl"},
                             scratch,
                             "TAVRIK_TEST_ABORT_ON=" + shell_quote(crash_on) + " " +
                                 shell_quote(TAVRIK_BIN));
  });
  push.send(zmq::buffer(read_file(saved + "/start.cbor")), zmq::send_flags::none);
  for (int k = 0; k < images; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/image_%06d.cbor", k);
    push.send(zmq::buffer(read_file(saved + name)), zmq::send_flags::none);
  }
  const std::string rows_file = (out / "rows.jsonl").string();
  for (int wait = 0; wait < 1200 && json_rows(read_file(rows_file)).size() < images; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int processes = 0;
  const int held = message_files_held_in(out, processes);
  push.send(zmq::buffer(read_file(saved + "/end.cbor")), zmq::send_flags::none);
  screening.join();

  const auto rows = json_rows(read_file(rows_file));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(images)) << live.err;
  EXPECT_GE(processes, 4);  // the run, its receiving process, two workers
  EXPECT_EQ(held, 0);
  for (const auto& row : rows) {
    EXPECT_EQ(row["status"], row["frame"] == 5 ? "failed" : "ok") << row.dump();
  }
}

TEST(Stream, ShardWithALiveSourceIsAUsageError) {
  temp_dir dir;
  temp_dir scratch;
  const batch_run run = run_batch_command(
      dir.path().string(), {"--stream", "tcp://127.0.0.1:1", "--shard", "0/2"}, scratch);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tavrik: --shard: not with a live source"), std::string::npos);
}

}  // namespace

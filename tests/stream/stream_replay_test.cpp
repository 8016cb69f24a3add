// tavrik-replay into a PULL socket: every frame decodes to the pixels, mask
// and geometry tags that reading its file gives, with each compression.

#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "libimage/img_ptr.h"
#include "libimage/img_stack.h"
#include "libimage/stream.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// Passed as they are to the replayer's --compression option.
const char* const compressions[] = {"bslz4", "lz4", "none"};
const char* const geometry_tags[] = {"PIXEL_SIZE", "DISTANCE",  "WAVELENGTH", "BEAM_CENTER_X",
                                     "BEAM_CENTER_Y", "OSC_START", "OSC_RANGE", "COUNT_CUTOFF"};

// One entry per frame in file order, a single one if the name is not that of a stack. These are
// the reference the received frames are held against.
std::vector<img_ptr> frames_of(const std::string& path) {
  std::vector<img_ptr> frames;
  if (!img_is_stack_name(path.c_str())) {
    frames.push_back(make_img());
    EXPECT_EQ(img_read(frames.back().get(), path.c_str()), 0) << img_error(frames.back().get());
    return frames;
  }
  img_stack* stack = nullptr;
  EXPECT_EQ(img_stack_open(&stack, path.c_str()), 0) << img_stack_error(stack);
  // The stack counts frames from 1 while the stream's image_id starts at 0, so frame k ends up at
  // index k - 1, the index of its image_id.
  for (int k = 1; k <= img_stack_frames(stack); ++k) {
    frames.push_back(make_img());
    EXPECT_EQ(img_stack_read_frame(stack, k, frames.back().get()), 0);
  }
  img_stack_close(stack);
  return frames;
}

void expect_same_frame(const img_object* file, const img_object* sent) {
  // The sizes are settled first, because the file's pixel count is then used to read both images.
  ASSERT_EQ(sent->size[0], file->size[0]);
  ASSERT_EQ(sent->size[1], file->size[1]);
  const std::size_t count = static_cast<std::size_t>(file->size[0]) * file->size[1];
  EXPECT_TRUE(std::equal(file->image, file->image + count, sent->image)) << "pixels differ";
  ASSERT_EQ(sent->mask != nullptr, file->mask != nullptr);
  if (file->mask) {
    for (std::size_t k = 0; k < count; ++k) {
      // Only masked or not is compared; the nonzero values themselves may differ between file and
      // stream.
      ASSERT_EQ(sent->mask[k] != 0, file->mask[k] != 0) << "mask differs at " << k;
    }
  }
  for (const char* tag : geometry_tags) {
    // A tag must be present on both sides or on neither, so the stream may not add geometry that
    // the file lacks.
    ASSERT_EQ(img_get_field(sent, tag) != nullptr, img_get_field(file, tag) != nullptr) << tag;
    EXPECT_DOUBLE_EQ(img_get_number(sent, tag), img_get_number(file, tag)) << tag;
  }
}

// Replays `path` and checks each frame received against the file's.
void replay_and_compare(const std::string& path, const char* compression, int series = 1,
                        const std::string& more_options = "") {
  SCOPED_TRACE(std::string(compression) + " " + path);
  const std::vector<img_ptr> expected = frames_of(path);
  // The * leaves the choice of a free port to the system, so tests can run side by side; the
  // endpoint chosen has to be read back from the replayer's output.
  const std::string command = shell_quote(TAVRIK_REPLAY_BIN) + " --compression " + compression +
                              " --series " + std::to_string(series) + " " + more_options +
                              " tcp://127.0.0.1:* " + shell_quote(path);
  FILE* replay = popen(command.c_str(), "r");
  ASSERT_NE(replay, nullptr);
  char line[256] = "";
  // Waits for the replayer's first line, which names the endpoint to connect to.
  ASSERT_NE(std::fgets(line, sizeof line, replay), nullptr) << "no endpoint printed";
  std::string endpoint(line);
  endpoint.erase(endpoint.find_last_not_of("\r\n") + 1);

  zmq::context_t context;
  zmq::socket_t pull(context, zmq::socket_type::pull);
  // In milliseconds. A replayer that stops sending makes recv fail after a minute instead of
  // hanging the test.
  pull.set(zmq::sockopt::rcvtimeo, 60000);
  pull.connect(endpoint);
  stream_decoder decoder;
  img_ptr img = make_img();
  int ends = 0;
  std::size_t frame = 0;
  // Runs until one end message per series has come. Two series of three frames make 2 * (1 + 3 +
  // 1) = 10 messages. The start sets the frame count back to 0, and the end checks that none was
  // lost.
  while (ends < series) {
    zmq::message_t message;
    ASSERT_TRUE(pull.recv(message)) << "timed out";
    const stream_kind kind = decoder.decode(message.data(), message.size());
    ASSERT_NE(kind, stream_kind::error) << decoder.error();
    if (kind == stream_kind::start) {
      EXPECT_EQ(decoder.series()->series_id, ends + 1);
      frame = 0;
    } else if (kind == stream_kind::end) {
      EXPECT_EQ(frame, expected.size());
      ++ends;
    } else {
      ASSERT_LT(frame, expected.size());
      EXPECT_EQ(decoder.image().image_id, static_cast<std::int64_t>(frame));
      // The same object is filled again for each frame, so nothing of the frame before may remain
      // in it.
      ASSERT_EQ(decoder.fill_image(img.get()), IMG_OK);
      expect_same_frame(expected[frame].get(), img.get());
      ++frame;
    }
  }
  // Waits for the replayer to exit and checks its status.
  EXPECT_EQ(pclose(replay), 0);
}

TEST(StreamReplay, GeneratorFramesRoundTrip) {
  temp_dir dir;
  const std::string smv = dir.file("frame.img"), stack = dir.file("frames_master.h5");
  ASSERT_EQ(run_program(TAVRIK_GEN_BIN, {"--size", "96", "--spots", "40", "--saturated", "2", "-o", smv}).status, 0);
  ASSERT_EQ(run_program(TAVRIK_GEN_BIN, {"--size", "64", "--format", "nxmx", "--frames", "3",
                                         "--osc-start", "5", "--osc-range", "0.25", "-o", stack}).status, 0);
  for (const char* compression : compressions) {
    replay_and_compare(smv, compression);
    replay_and_compare(stack, compression, 2);
  }
}

// The wall clock, not a steady one, because the result is compared with times stamped by another
// process.
double wall_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --send-times: one line per image message, series by series, in the order
// sent, stamped with the wall clock and spaced by --rate.
TEST(StreamReplay, SendTimesFollowTheSeriesAndTheRate) {
  temp_dir dir;
  // The space in the name needs the quoting in the command line to work.
  const std::string stack = dir.file("frames_master.h5"), times = dir.file("send times.txt");
  ASSERT_EQ(run_program(TAVRIK_GEN_BIN, {"--size", "64", "--format", "nxmx", "--frames", "3",
                                         "-o", stack}).status, 0);
  // Taken around the whole replay, so the two times enclose each stamp in the file.
  const double before = wall_clock_seconds();
  replay_and_compare(stack, "bslz4", 2, "--rate 20 --send-times " + shell_quote(times));
  const double after = wall_clock_seconds();

  std::ifstream lines(times);
  double previous = before;
  for (int series = 1; series <= 2; ++series) {
    // A series' clock starts after the last message of the one before; its
    // messages are due k / rate after that and never sent early, however
    // late a loaded machine sends one of them.
    const double series_floor = previous;
    for (int image = 0; image < 3; ++image) {
      SCOPED_TRACE("series " + std::to_string(series) + " image " + std::to_string(image));
      int series_id = -1, image_id = -1;
      double sent = 0;
      ASSERT_TRUE(lines >> series_id >> image_id >> sent);
      EXPECT_EQ(series_id, series);
      EXPECT_EQ(image_id, image);
      EXPECT_GE(sent, previous);
      // The bound is 10 % below the nominal spacing: image 2 is due after 0.10 s and must come at
      // least 0.09 s after the floor. There is no upper bound on the spacing.
      EXPECT_GE(sent - series_floor, 0.045 * image) << "--rate 20 spaces them by 0.05 s";
      EXPECT_LE(sent, after);
      previous = sent;
    }
  }
  std::string rest;
  // Two series of three images make six lines, so reading anything further must fail.
  EXPECT_FALSE(lines >> rest) << "a line too many: " << rest;
}

TEST(StreamReplay, RealPilatusFrameRoundTrip) {
  const std::string path = std::string(TAVRIK_REAL_DATA_DIR) + "/pilatus6m_x06sa_run2_1_00148.cbf";
  // The frame is not needed to run the tests: where it is absent this one is skipped, not failed.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real frame absent: " << path;
  for (const char* compression : compressions) replay_and_compare(path, compression);
}

}  // namespace

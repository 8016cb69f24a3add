// Image stacks end to end: every frame of a generated NXmx stack is screened
// like the SMV image of the same pattern, and --frames picks and names the
// frames of a stack.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

// The console block of `name` (frame `frame` of a stack when positive).
std::string block_of(const std::string& out, const std::string& name, int frame) {
  const std::string start = "Processing image file " + name +
                            (frame > 0 ? " frame " + std::to_string(frame) : "") + " ......\n";
  // The text after the name is part of the match, so frame 1 does not also match the heading of
  // frame 12: "frame 1 ......" needs a space right after the number.
  const auto at = out.find(start);
  if (at == std::string::npos) return "";
  const auto next = out.find("\nProcessing image file ", at + start.size());
  // The block stops before the newline that precedes the next heading. For the last image there is
  // no next heading, and npos as the length takes the rest of the output.
  return out.substr(at + start.size(), next == std::string::npos ? next : next - at - start.size());
}

std::string verdict_line(const std::string& block) {
  const auto at = block.find("  #Spot:");
  return at == std::string::npos ? "" : block.substr(at, block.find('\n', at) - at);
}

// A log less its first line, which names the image.
std::string log_body(const std::string& path) {
  const std::string text = read_file(path);
  const auto end = text.find('\n');
  // The result begins with the newline that ended the first line, so a log holding nothing but its
  // name line gives "\n", while one without any newline gives "".
  return end == std::string::npos ? "" : text.substr(end);
}

diffgen::pattern stack_pattern() {
  diffgen::pattern p = small_pattern(11);
  // The two sides differ, as do the beam coordinates below, so a reader that swaps the slow and
  // fast axes cannot give the same verdicts as the SMV images.
  p.nslow = 480;
  p.nfast = 520;
  p.distance = 60.0;
  p.beam_x = 21.3;  // off centre, and not on the diagonal
  p.beam_y = 28.9;
  p.max_spots = 300;
  return p;
}

}  // namespace

TEST(Stacks, FramesScreenLikeTheSmvImagesOfTheirPatterns) {
  temp_dir dir;
  const diffgen::pattern first = stack_pattern();
  diffgen::nxmx_layout layout;
  layout.frames = 3;
  layout.frames_per_file = 2;  // two data files
  std::string error;
  const std::string master = dir.file("sweep_master.h5");
  ASSERT_TRUE(diffgen::write_nxmx(master, first, layout, error)) << error;
  std::vector<std::string> smv_args = {"-ka", "0", "-kc", "0"};
  for (int k = 0; k < layout.frames; ++k) {
    const std::string smv = dir.file("single_" + std::to_string(k + 1) + ".img");
    // Frames count from 0 here but from 1 in the file names and in the console headings: k = 0 is
    // written to single_1.img and compared with frame 1.
    ASSERT_TRUE(write_pattern(smv, diffgen::frame_pattern(first, k)));
    smv_args.push_back(smv);
  }
  const command_result stack_run = run_tavrik({"-ka", "0", "-kc", "0", master});
  const command_result smv_run = run_tavrik(smv_args);
  EXPECT_EQ(stack_run.status, 0) << stack_run.out;
  EXPECT_EQ(smv_run.status, 0) << smv_run.out;
  for (int k = 1; k <= layout.frames; ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const std::string frame_verdict = verdict_line(block_of(stack_run.out, master, k));
    // Without this check two missing verdicts would compare equal as empty strings.
    ASSERT_FALSE(frame_verdict.empty()) << stack_run.out;
    // Four option strings come first in smv_args, so the image of frame k is at index 3 + k: frame
    // 1 at 4, frame 3 at 6.
    EXPECT_EQ(frame_verdict, verdict_line(block_of(smv_run.out, smv_args[3 + k], 0)));
    const std::string frame_log = dir.file("sweep_00000" + std::to_string(k) + ".log");
    const std::string smv_log = dir.file("single_" + std::to_string(k) + ".log");
    // The stack's log adds where its reader found the geometry.
    const std::string body = log_body(frame_log);
    const auto sources = body.find("\nGeometry sources:");
    ASSERT_NE(sources, std::string::npos);
    // The + 1 keeps the newline before "Geometry sources:", which ends the last line shared with
    // the SMV log.
    EXPECT_EQ(body.substr(0, sources + 1), log_body(smv_log));
  }
}

TEST(Stacks, FrameSelectionPicksAndNamesFrames) {
  temp_dir dir;
  diffgen::pattern first = stack_pattern();
  first.nslow = first.nfast = 200;
  first.beam_x = first.beam_y = -1.0;
  diffgen::nxmx_layout layout;
  layout.frames = 12;
  std::string error;
  const std::string master = dir.file("x_master.h5");
  ASSERT_TRUE(diffgen::write_nxmx(master, first, layout, error)) << error;
  const command_result run = run_tavrik(
      {"-ka", "0", "-kc", "0", "--frames", "2:12:5", "--json", dir.file("rows.jsonl"), master});
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> announced;
  for (const std::string& line : split_lines(run.out)) {
    if (line.rfind("Processing image file ", 0) == 0) announced.push_back(line);
  }
  // 2:12:5 is first, last and step, with the last frame included: 2, 7, 12.
  const std::vector<std::string> expected = {
      "Processing image file " + master + " frame 2 ......",
      "Processing image file " + master + " frame 7 ......",
      "Processing image file " + master + " frame 12 ......"};
  EXPECT_EQ(announced, expected);
  for (const char* name : {"x_000002.log", "x_000007.log", "x_000012.log"}) {
    EXPECT_FALSE(read_file(dir.file(name)).empty()) << name;
  }
  EXPECT_TRUE(read_file(dir.file("x_000001.log")).empty());
  const std::vector<std::string> rows = split_lines(read_file(dir.file("rows.jsonl")));
  ASSERT_EQ(rows.size(), 3u);
  // Rows follow the order of the frames, so the middle one is frame 7; the comma in the pattern
  // rules out longer numbers such as 70.
  EXPECT_NE(rows[1].find("\"frame\":7,"), std::string::npos) << rows[1];
}

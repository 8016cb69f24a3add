// The work list: product names of images and stack frames, the --frames
// selection, the expansion in command-line order, name clashes in an output
// folder, shards, and the progress text.

#include "sources/work_list.h"

#include <gtest/gtest.h>

#include <map>

#include "console/progress_line.h"

namespace {

// A stem is the path that product names are built from, so the folder must survive and only known
// endings may go. The rows put dots into folder names and file names to check that nothing is cut
// at the wrong one.
TEST(WorkList, ProductStemsOfImagesAndStacks) {
  // The ending is matched without regard to case, and a compression suffix goes together with the
  // image suffix: "d.1/x.img.BZ2" loses ".img.BZ2" but keeps the dot in "d.1".
  const struct {
    const char* path;
    const char* stem;
  } images[] = {{"/data/x_001.img", "/data/x_001"}, {"y.CBF", "y"},
                {"x_0001.cbf.gz", "x_0001"},       {"d.1/x.img.BZ2", "d.1/x"},
                {"example.mar2300", "example"},    {"e.mar345.gz", "e"},
                {"a.b.mar3450", "a.b"},            {"spots.img", "spots"}};
  for (const auto& i : images) {
    SCOPED_TRACE(i.path);
    EXPECT_EQ(image_stem(i.path), i.stem);
  }
  // After the extension, one trailing "_master" is removed, so "a_master_master.h5" keeps the
  // first. "master.h5" has no underscore before the word and stays "master".
  const struct {
    const char* path;
    const char* stem;
  } stacks[] = {{"X_master.h5", "X"},
                {"Therm_6_2.nxs", "Therm_6_2"},
                {"/d/run.1/a_master.H5", "/d/run.1/a"},
                {"dir.v2/noext", "dir.v2/noext"},
                {"a_master_master.h5", "a_master"},
                {"master.h5", "master"}};
  for (const auto& s : stacks) {
    SCOPED_TRACE(s.path);
    EXPECT_EQ(stack_stem(s.path), s.stem);
  }
  // Six digits are a minimum width: frame 1 is padded with zeros, while 1234567 keeps all seven
  // digits.
  EXPECT_EQ(frame_stem("X", 1), "X_000001");
  EXPECT_EQ(frame_stem("d/X", 1234567), "d/X_1234567");
  // The output folder replaces the input's folder, and a trailing slash is not doubled. An empty
  // folder leaves the product next to its input.
  EXPECT_EQ(stem_in_outdir("/data/x_001", "out"), "out/x_001");
  EXPECT_EQ(stem_in_outdir("x_001", "out/"), "out/x_001");
  EXPECT_EQ(stem_in_outdir("/data/x_001", ""), "/data/x_001");
}

TEST(WorkList, FrameSelection) {
  const struct {
    int count;
    // Holds first, last and step, with frames counted from 1. The default selects the whole stack;
    // {1, 100, 10} ends at 91 because the next frame would be 101.
    frame_selection selection;
    std::vector<int> frames;
  } cases[] = {
      {5, {}, {1, 2, 3, 4, 5}},
      {100, {1, 100, 10}, {1, 11, 21, 31, 41, 51, 61, 71, 81, 91}},
      {5, {2, 4, 1}, {2, 3, 4}},
      {5, {4, 9, 1}, {4, 5}},  // LAST beyond the stack stops at its end
      {5, {6, 9, 1}, {}},
      {0, {}, {}},
      {3, {1, 3, 2147483647}, {1}},  // a step past the largest int ends the walk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(selected_frames(c.count, c.selection), c.frames);
  }
}

// Stacks expand into their selected frames in place; a stack that cannot be
// opened stays one item with the reason.
TEST(WorkList, ExpandsStacksInCommandLineOrder) {
  userdata settings;
  settings.images = {"a.img", "s_master.h5", "broken.nxs", "empty.h5", "b.cbf"};
  // Frames 2 to 5 in steps of 2: the stack of four yields 2 and 4, while the stack of one frame
  // yields none.
  settings.frames = {2, 5, 2};
  settings.outdir = "out";
  const std::map<std::string, int> frame_counts = {{"s_master.h5", 4}, {"empty.h5", 1}};
  // Replaces the real stack reader, so no files are needed. A path not in the map reports failure
  // through a negative count and a reason.
  const frame_counter counter = [&](const std::string& path, std::string& error) {
    const auto found = frame_counts.find(path);
    if (found != frame_counts.end()) return found->second;
    error = "no /entry/data/data";
    return -1;
  };
  std::vector<std::string> notes;
  const std::vector<work_item> items = expand_work_list(settings, counter, notes);
  // Stops the test on a wrong count, because the loop below indexes the expected table by item.
  ASSERT_EQ(items.size(), 5u);
  // Frame 0 marks an item that is not a stack frame: a single image, or a stack that could not be
  // opened. Their display names carry no frame number.
  const struct {
    const char* file;
    int frame;
    const char* stem;
    const char* display;
  } expected[] = {{"a.img", 0, "out/a", "a.img"},
                  {"s_master.h5", 2, "out/s_000002", "s_master.h5 frame 2"},
                  {"s_master.h5", 4, "out/s_000004", "s_master.h5 frame 4"},
                  {"broken.nxs", 0, "out/broken", "broken.nxs"},
                  {"b.cbf", 0, "out/b", "b.cbf"}};
  for (std::size_t k = 0; k < items.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(items[k].file, expected[k].file);
    EXPECT_EQ(items[k].frame, expected[k].frame);
    EXPECT_EQ(items[k].stem, expected[k].stem);
    EXPECT_EQ(items[k].display_name(), expected[k].display);
  }
  EXPECT_EQ(items[3].open_error, "no /entry/data/data");
  // A readable stack without a selected frame is not an error: it leaves no item, just a note for
  // the user.
  EXPECT_EQ(notes,
            std::vector<std::string>{"empty.h5: no selected frame among its 1 frames; skipped"});
}

TEST(WorkList, StandInStackReaderRefusesWithAReason) {
  std::string error;
  // Uses the same failure signal as the counter in the previous test: a negative count with the
  // reason in the second argument.
  EXPECT_LT(count_stack_frames("/nonexistent/x_master.h5", error), 0);
  EXPECT_FALSE(error.empty());
}

// Items clash when their stems are equal, wherever the inputs came from. A stack's frame 1 can
// thus collide with a plain image named x_000001.img.
TEST(WorkList, ClashesAreItemsSharingAProductStem) {
  std::vector<work_item> items(4);
  items[0].file = "a/x.img";
  items[0].stem = "out/x";
  items[1].file = "b/x.img";
  items[1].stem = "out/x";
  items[2].file = "x_master.h5";
  items[2].frame = 1;
  items[2].stem = "out/x_000001";
  items[3].file = "x_000001.img";
  items[3].stem = "out/x_000001";
  EXPECT_EQ(
      product_name_clashes(items),
      (std::vector<std::string>{"a/x.img and b/x.img", "x_master.h5 frame 1 and x_000001.img"}));
  // An item that failed to open produces no files, so the first pair no longer clashes and the
  // second remains.
  items[1].open_error = "cannot be opened";  // writes nothing
  EXPECT_EQ(product_name_clashes(items).size(), 1u);
}

// The shard index counts from 0: shard 2 of 3 takes the positions with k % 3 == 2. Shards 0, 1 and
// 2 together cover the list without overlap.
TEST(WorkList, ShardsTakePositionsModuloTheirCount) {
  userdata settings;
  settings.shard_index = 2;
  settings.shard_count = 3;
  std::vector<std::size_t> taken;
  for (std::size_t k = 0; k < 10; ++k) {
    if (in_shard(k, settings)) taken.push_back(k);
  }
  EXPECT_EQ(taken, (std::vector<std::size_t>{2, 5, 8}));
}

// The rate is done / elapsed and the time left is the remainder divided by that rate: 4 in 2.0 s
// gives 2.0 per second and 6 / 2.0 = 3 s. The last case shows that the unrounded rate is used: 2 /
// 0.333 is 6 s, whereas the printed 0.3 would give 6.7. With nothing done, rate and time are left
// out.
TEST(ProgressLine, TextGivesDoneRateAndTimeLeft) {
  EXPECT_EQ(progress_text(0, 10, 0.0), "tavrik: 0/10 images");
  EXPECT_EQ(progress_text(4, 10, 2.0), "tavrik: 4/10 images, 2.0 frames/s, 3 s left");
  EXPECT_EQ(progress_text(1, 3, 3.0), "tavrik: 1/3 images, 0.3 frames/s, 6 s left");
}

// A live run has no total: the line counts images and the frames received
// that wait for a worker.
TEST(ProgressLine, LiveTextGivesDoneRateAndFramesWaiting) {
  // The middle argument is the number waiting, not a total, and 12 images in 4.0 s give the 3.0
  // frames/s.
  EXPECT_EQ(live_progress_text(0, 2, 0.0), "tavrik: 0 images, 2 waiting");
  EXPECT_EQ(live_progress_text(12, 3, 4.0), "tavrik: 12 images, 3.0 frames/s, 3 waiting");
}

}  // namespace

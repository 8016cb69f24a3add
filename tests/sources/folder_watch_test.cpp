// The watched folder against writers at work: chunked writes with pauses,
// renames into place, a new subfolder, a master whose data file comes
// later, a SWMR writer; each item handed out once, never before its file is
// complete, with inotify and with polling.

#include <hdf5.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sources/watch/folder_watch.h"
#include "gtest/gtest.h"
#include "libimage/img.h"
#include "libimage/img_stack.h"
#include "file_bytes.h"
#include "folder_writers.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string bytes_of(std::size_t size, char fill) { return std::string(size, fill); }

// What the watch handed out, and whether every file was complete then.
struct collected {
  std::vector<watch_item> items;
  std::vector<std::string> early;  // items handed out before their file was complete
  watch_result last = watch_result::item;
};

// Takes items until the watch says idle (or stop), checking each against
// `complete`: the file (for frames, the files) it must find whole.
collected collect(folder_watch& watch,
                  const std::map<std::string, std::vector<std::pair<std::string, std::string>>>&
                      complete,
                  double limit_seconds = 20) {
  collected got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  watch_item item;
  while (std::chrono::steady_clock::now() < until) {
    got.last = watch.next(item, 0.5);
    if (got.last == watch_result::timed_out) continue;
    if (got.last != watch_result::item) break;
    const auto wanted = complete.find(item.path);
    if (wanted != complete.end()) {
      for (const auto& file : wanted->second) {
        if (read_file(file.first) != file.second) got.early.push_back(item.path);
      }
    }
    got.items.push_back(item);
  }
  return got;
}

std::string describe(const watch_item& item) {
  return fs::path(item.path).filename().string() + "#" + std::to_string(item.frame) +
         (item.repeat ? " repeat" : "");
}

std::vector<std::string> describe_all(const std::vector<watch_item>& items) {
  std::vector<std::string> names;
  for (const watch_item& item : items) names.push_back(describe(item));
  return names;
}

// The three-frame stack of the cases below.
staged_stack generated_stack(const temp_dir& staging) {
  const staged_stack stack = make_stack(staging);
  EXPECT_FALSE(stack.master.empty()) << "the generator made no stack";
  return stack;
}

watch_options fast_options(bool polling) {
  watch_options options;
  options.recursive = true;
  options.idle_seconds = 1.0;
  options.settle_seconds = 0.2;
  options.live_seconds = 0.05;
  if (polling) options.poll_seconds = 0.1;
  return options;
}

class live_writers : public ::testing::TestWithParam<bool> {};

// Four writers at once: every image once, every frame of the stack once,
// none before its file is whole, the temporary name never.
TEST_P(live_writers, EachItemOnceAndOnlyWhenComplete) {
  temp_dir watched, staging;
  const staged_stack stack = generated_stack(staging);
  const std::string chunked = watched.file("chunked.cbf");
  const std::string renamed = watched.file("renamed.img");
  const std::string nested = watched.file("sub/deeper/nested.cbf");
  const std::string master = watched.file("s_master.h5");
  const std::string data = watched.file("s_data_000001.h5");
  const std::string image_bytes = bytes_of(300000, 'x');
  const std::string master_bytes = read_file(stack.master);
  const std::string data_bytes = read_file(stack.data);

  folder_watch watch(watched.path().string(), fast_options(GetParam()));
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  // Each file takes several poll intervals to write, so that a poll sees it
  // half-written.
  std::thread writer([&] {
    write_in_chunks(chunked, image_bytes, 6, 60);
    write_in_chunks(watched.file(".renamed.img.tmp"), image_bytes, 6, 60);
    fs::rename(watched.file(".renamed.img.tmp"), renamed);
    fs::create_directories(watched.file("sub/deeper"));
    pause_ms(30);
    write_in_chunks(nested, image_bytes, 6, 60);
    write_in_chunks(master, master_bytes, 2, 60);
    pause_ms(150);
    write_in_chunks(data, data_bytes, 6, 60);
  });
  const collected got =
      collect(watch, {{chunked, {{chunked, image_bytes}}},
                      {renamed, {{renamed, image_bytes}}},
                      {nested, {{nested, image_bytes}}},
                      {master, {{master, master_bytes}, {data, data_bytes}}}});
  writer.join();
  EXPECT_EQ(got.last, watch_result::idle);
  EXPECT_TRUE(got.early.empty()) << got.early.front();
  std::vector<std::string> names = describe_all(got.items);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chunked.cbf#0", "nested.cbf#0", "renamed.img#0",
                                             "s_master.h5#1", "s_master.h5#2", "s_master.h5#3"}));
}

INSTANTIATE_TEST_SUITE_P(modes, live_writers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "poll" : "inotify"; });

// Files present at the start come first, in name order, with their stack's
// frames; products, temporaries and data files never; new_only skips them.
TEST(folder_watch, FilesPresentAtStartInNameOrder) {
  temp_dir watched, staging;
  const staged_stack stack = generated_stack(staging);
  fs::copy_file(stack.master, watched.file("m_master.h5"));
  fs::copy_file(stack.data, watched.file("s_data_000001.h5"));  // the link is by name
  fs::rename(watched.file("m_master.h5"), watched.file("s_master.h5"));
  for (const char* name : {"c.cbf", "a.img", "b.IMG", "x.spot.img", ".y.cbf.tmp", "notes.txt"}) {
    std::ofstream(watched.file(name)) << "pixels";
  }
  for (const bool polling : {false, true}) {
    for (const bool new_only : {false, true}) {
      watch_options options = fast_options(polling);
      options.idle_seconds = 0.4;
      options.new_only = new_only;
      folder_watch watch(watched.path().string(), options);
      std::string error;
      ASSERT_TRUE(watch.start(error)) << error;
      const collected got = collect(watch, {});
      const std::vector<std::string> all = {"a.img#0", "b.IMG#0", "c.cbf#0", "s_master.h5#1",
                                            "s_master.h5#2", "s_master.h5#3"};
      EXPECT_EQ(describe_all(got.items), new_only ? std::vector<std::string>{} : all)
          << "poll " << polling << " new_only " << new_only;
      EXPECT_EQ(got.last, watch_result::idle);
    }
  }
}

// A file rewritten after it was handed out comes again, flagged; a close
// without a change (the same stamp) does not.
TEST(folder_watch, RewriteIsARepeat) {
  for (const bool polling : {false, true}) {
    temp_dir watched;
    const std::string image = watched.file("a.cbf");
    std::ofstream(image) << "first";
    watch_options options = fast_options(polling);
    options.idle_seconds = 0.6;
    folder_watch watch(watched.path().string(), options);
    std::string error;
    ASSERT_TRUE(watch.start(error)) << error;
    watch_item item;
    ASSERT_EQ(watch.next(item, 5), watch_result::item);
    EXPECT_EQ(describe(item), "a.cbf#0");
    std::ofstream(image) << "second, longer";
    ASSERT_EQ(watch.next(item, 5), watch_result::item);
    EXPECT_EQ(describe(item), "a.cbf#0 repeat") << "poll " << polling;
    EXPECT_EQ(watch.next(item), watch_result::idle);
  }
}

// A master whose data file never comes is handed out once at idle, with
// the reason, so that the caller can report it.
TEST(folder_watch, MasterWithoutDataFileReportedAtIdle) {
  temp_dir watched, staging;
  const staged_stack stack = generated_stack(staging);
  watch_options options = fast_options(false);
  options.idle_seconds = 0.3;
  folder_watch watch(watched.path().string(), options);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  fs::copy_file(stack.master, watched.file("s_master.h5"));
  watch_item item;
  ASSERT_EQ(watch.next(item, 5), watch_result::item);
  EXPECT_EQ(item.frame, 0);
  EXPECT_NE(item.open_error.find("s_data_000001.h5"), std::string::npos) << item.open_error;
  EXPECT_EQ(watch.next(item, 5), watch_result::idle);
}

// idle ends the wait after its time; stop() from elsewhere ends it at once.
TEST(folder_watch, IdleAndStopEndTheWait) {
  temp_dir watched;
  watch_options options;
  options.idle_seconds = 0.3;
  folder_watch idle_watch(watched.path().string(), options);
  std::string error;
  ASSERT_TRUE(idle_watch.start(error)) << error;
  watch_item item;
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(idle_watch.next(item), watch_result::idle);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_GE(waited, 0.29);
  EXPECT_LT(waited, 2.0);

  folder_watch stopped_watch(watched.path().string(), watch_options());
  ASSERT_TRUE(stopped_watch.start(error)) << error;
  begun = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    pause_ms(100);
    stopped_watch.stop();
  });
  EXPECT_EQ(stopped_watch.next(item), watch_result::stopped);
  stopper.join();
  waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_LT(waited, 2.0);
  EXPECT_EQ(stopped_watch.next(item, 0), watch_result::stopped);
}

// A child process writes a stack in SWMR mode, a frame at a time with
// pauses, and keeps it open until the end.
pid_t start_swmr_writer(const std::string& path, int frames, int size, int pause) {
  const pid_t child = fork();
  if (child != 0) return child;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
  const hsize_t none[3] = {0, static_cast<hsize_t>(size), static_cast<hsize_t>(size)};
  const hsize_t most[3] = {H5S_UNLIMITED, none[1], none[2]};
  const hsize_t chunk[3] = {1, none[1], none[2]};
  const hid_t space = H5Screate_simple(3, none, most);
  const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(creation, 3, chunk);
  const hid_t entry = H5Gcreate2(file, "entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t group = H5Gcreate2(entry, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t dataset =
      H5Dcreate2(group, "data", H5T_STD_U16LE, space, H5P_DEFAULT, creation, H5P_DEFAULT);
  bool ok = dataset >= 0 && H5Fstart_swmr_write(file) >= 0;
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(size) * size);
  for (int k = 0; ok && k < frames; ++k) {
    pause_ms(pause);
    const hsize_t extent[3] = {static_cast<hsize_t>(k + 1), none[1], none[2]};
    // The extent grows first and the pixels follow later, as a writer may
    // do: a reader must not take the frame in between.
    ok = H5Dset_extent(dataset, extent) >= 0 && H5Dflush(dataset) >= 0;
    pause_ms(pause / 2);
    const hid_t file_space = H5Dget_space(dataset);
    const hsize_t start[3] = {static_cast<hsize_t>(k), 0, 0};
    const hid_t memory = H5Screate_simple(3, chunk, nullptr);
    std::fill(pixels.begin(), pixels.end(), static_cast<std::uint16_t>(k + 1));
    ok = ok && H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start, nullptr, chunk, nullptr) >= 0 &&
         H5Dwrite(dataset, H5T_NATIVE_UINT16, memory, file_space, H5P_DEFAULT, pixels.data()) >= 0 &&
         H5Dflush(dataset) >= 0;
    H5Sclose(memory);
    H5Sclose(file_space);
  }
  pause_ms(pause);
  H5Dclose(dataset);
  H5Gclose(group);
  H5Gclose(entry);
  ok = H5Fclose(file) >= 0 && ok;
  _exit(ok ? 0 : 1);
}

// Frames of a stack written in SWMR mode come as they are stored, each
// once, each readable when it comes, the first ones before the writer ends.
TEST(folder_watch, SwmrFramesAsTheyArrive) {
  temp_dir watched;
  const std::string path = watched.file("live.h5");
  watch_options options = fast_options(false);
  options.idle_seconds = 1.0;
  folder_watch watch(watched.path().string(), options);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  const int frames = 6;
  const pid_t writer = start_swmr_writer(path, frames, 32, 150);
  ASSERT_GT(writer, 0);
  std::vector<int> seen;
  int before_end = 0;
  watch_item item;
  while (watch.next(item, 10) == watch_result::item) {
    seen.push_back(item.frame);
    int status = 0;
    if (waitpid(writer, &status, WNOHANG) == 0) ++before_end;
    img_stack* stack = nullptr;
    img_object* img = img_open();
    EXPECT_EQ(img_stack_open(&stack, path.c_str()), IMG_OK) << img_stack_error(stack);
    EXPECT_EQ(img_stack_read_frame(stack, item.frame, img), IMG_OK) << img_error(img);
    if (img->image) {
      EXPECT_EQ(img->image[0], item.frame);
    }
    img_close(img);
    img_stack_close(stack);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_GE(before_end, 3) << "frames should come while the writer is at work";
}

}  // namespace

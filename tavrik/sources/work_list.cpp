// Expansion of the image arguments into the run's items, and the names of
// their products.

#include "work_list.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "cli/image_names.h"
#include "libimage/img_stack.h"
#include "text/text_predicates.h"

namespace {

// Turns the image arguments into work items and settles where their products go. expand_work_list
// sends each argument either to single_image or to add_stack_frames, which counts the frames
// through the caller's counter and applies the selection; both build stems with the same helpers,
// so names follow one scheme. product_name_clashes then compares the finished list by
// product_place, and in_shard picks positions from it.
std::string::size_type base_name_start(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

work_item single_image(const std::string& path, const userdata& settings) {
  work_item item;
  item.file = path;
  item.stem = stem_in_outdir(image_stem(path), settings.outdir);
  return item;
}

void add_stack_frames(const std::string& path, const userdata& settings,
                      const frame_counter& count_frames, std::vector<work_item>& items,
                      std::vector<std::string>& notes) {
  std::string error;
  const int count = count_frames(path, error);
  // A stack that fails to open still gets one item, with frame 0 and open_error set, so the
  // failure travels in the list instead of vanishing from it.
  if (count < 0) {
    work_item item;
    item.file = path;
    item.stem = stem_in_outdir(stack_stem(path), settings.outdir);
    item.open_error = error.empty() ? "cannot be opened" : error;
    items.push_back(item);
    return;
  }
  const std::vector<int> frames = selected_frames(count, settings.frames);
  if (frames.empty()) {
    notes.push_back(path + ": no selected frame among its " + std::to_string(count) +
                    " frames; skipped");
  }
  const std::string stem = stem_in_outdir(stack_stem(path), settings.outdir);
  for (int frame : frames) {
    work_item item;
    item.file = path;
    item.frame = frame;
    item.stem = frame_stem(stem, frame);
    items.push_back(item);
  }
}

}  // namespace

// A folder not made yet is its path with its "." and ".." steps taken.
std::string product_place(const std::string& stem) {
  const std::string::size_type start = base_name_start(stem);
  const std::string folder = start == 0 ? "." : stem.substr(0, start);
  struct stat info {};
  // stat follows symbolic links, so a folder and a link to it give the same device and inode, and
  // thus the same text.
  if (stat(folder.c_str(), &info) != 0) {
    return std::filesystem::path(stem).lexically_normal().string();
  }
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + stem.substr(start);
}

std::string base_name(const std::string& path) { return path.substr(base_name_start(path)); }

std::string work_item::display_name() const {
  return frame == 0 ? file : file + " frame " + std::to_string(frame);
}

int count_stack_frames(const std::string& path, std::string& error) {
  img_stack* stack = nullptr;
  const int code = img_stack_open(&stack, path.c_str());
  int count = -1;
  if (code == 0) {
    count = img_stack_frames(stack);
  } else {
    // The text is copied into `error` before the stack is closed below, as it is read through the
    // handle.
    error = stack != nullptr ? img_stack_error(stack) : "out of memory";
  }
  img_stack_close(stack);
  return count;
}

std::string image_stem(const std::string& path) {
  // A compressed frame is named as the frame it holds.
  std::size_t length = path.size();
  const std::size_t compressed = compression_suffix_length(path.c_str());
  // The suffix comes off only if a frame name remains: "a_1.cbf.gz" goes from 10 characters to 7,
  // and the extension cut below then leaves "a_1".
  if (compressed > 0 && is_frame_name(path.c_str(), length - compressed)) length -= compressed;
  const std::size_t mar345 = mar345_suffix_length(path.c_str(), length);
  if (mar345 > 0) return path.substr(0, length - mar345);
  return length >= 4 ? path.substr(0, length - 4) : path;
}

std::string stack_stem(const std::string& path) {
  const auto dot = path.rfind('.');
  // A dot before the file name belongs to a folder: "run.1/scan" has its dot at 3 and its name at
  // 6, so nothing is cut.
  std::string stem =
      dot != std::string::npos && dot >= base_name_start(path) ? path.substr(0, dot) : path;
  const std::string master = "_master";
  if (ends_with(stem, master)) stem.resize(stem.size() - master.size());
  return stem;
}

std::string frame_stem(const std::string& stack_stem, int frame) {
  char number[16];
  // Six digits are a minimum: frame 12 gives "_000012", frame 1234567 gives "_1234567". The buffer
  // holds the longest int.
  std::snprintf(number, sizeof number, "_%06d", frame);
  return stack_stem + number;
}

std::string stem_in_outdir(const std::string& stem, const std::string& outdir) {
  if (outdir.empty()) return stem;
  const std::string separator = ends_with(outdir, "/") ? "" : "/";
  return outdir + separator + stem.substr(base_name_start(stem));
}

std::vector<int> selected_frames(int count, const frame_selection& selection) {
  std::vector<int> frames;
  // A last of 0 means up to the end, and one past the end is cut to `count`. With count 10, first
  // 2, last 0 and step 4 the frames are 2, 6 and 10. The step must be positive, or the loop would
  // not advance.
  const int last = selection.last == 0 || selection.last > count ? count : selection.last;
  // Stepping in long long: FIRST + STEP may pass the largest int.
  for (long long frame = selection.first; frame <= last; frame += selection.step) {
    frames.push_back(static_cast<int>(frame));
  }
  return frames;
}

bool frame_selected(long long frame, const frame_selection& selection) {
  // The same rule as selected_frames, without a count to cut `last` to; a step of 0 would divide
  // by zero here.
  return frame >= selection.first && (selection.last == 0 || frame <= selection.last) &&
         (frame - selection.first) % selection.step == 0;
}

std::vector<work_item> expand_work_list(const userdata& settings, const frame_counter& count_frames,
                                        std::vector<std::string>& notes) {
  std::vector<work_item> items;
  for (const std::string& path : settings.images) {
    if (img_is_stack_name(path.c_str())) {
      add_stack_frames(path, settings, count_frames, items, notes);
    } else {
      items.push_back(single_image(path, settings));
    }
  }
  return items;
}

std::vector<std::string> product_name_clashes(const std::vector<work_item>& items) {
  std::vector<std::string> clashes;
  // Points into `items`, which stays unchanged while the map lives.
  std::map<std::string, const work_item*> first_with_stem;
  for (const work_item& item : items) {
    if (!item.open_error.empty()) continue;  // nothing is written for it
    // emplace keeps the first item under a place, so three items A, B and C sharing one give "A
    // and B" and "A and C".
    const auto [entry, fresh] = first_with_stem.emplace(product_place(item.stem), &item);
    if (!fresh) {
      clashes.push_back(entry->second->display_name() + " and " + item.display_name());
    }
  }
  return clashes;
}

bool in_shard(std::size_t index, const userdata& settings) {
  // Shards are dealt round-robin and shard_index counts from 0: with 3 shards, index 5 goes to
  // shard 2. The count must not be 0.
  return index % static_cast<std::size_t>(settings.shard_count) ==
         static_cast<std::size_t>(settings.shard_index);
}

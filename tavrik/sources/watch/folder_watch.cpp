// The watched folder: events, scans and polls turned into ready items.

#include "folder_watch.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "libimage/img.h"
#include "libimage/img_stack.h"
#include "watched_names.h"

namespace {

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

bool is_tracked(const std::string& path) {
  const std::string name = name_of(path);
  return is_watched_input(name);  // data files are stack names, so inputs by name
}

std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
}

}  // namespace

folder_watch::folder_watch(std::string folder, watch_options options)
    : folder_(std::move(folder)), options_(options) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

bool folder_watch::start(std::string& error) {
  if (!wake_.valid()) {
    error = "cannot make the wake-up event of the watch";
    return false;
  }
  const bool polling = options_.poll_seconds > 0;
  if (!polling && !inotify_.open(error)) return false;
  last_frame_ = clock::now();
  next_poll_ = last_frame_ + seconds(options_.poll_seconds);
  return add_folder_tree(folder_, true, error);
}

// Watches `folder` first and scans it next, so that a file written between
// the two is still seen; subfolders likewise when recursive.
bool folder_watch::add_folder_tree(const std::string& folder, bool at_start, std::string& error) {
  std::vector<std::string> folders{folder};
  std::vector<std::string> found;
  for (std::size_t k = 0; k < folders.size(); ++k) {
    if (options_.poll_seconds <= 0 && !inotify_.watch(folders[k], error)) {
      if (k == 0 && at_start) return false;
      problems_.push_back(error);  // a subfolder that went away, or no watches left
      continue;
    }
    folder_entries entries = scan_folder(folders[k]);
    found.insert(found.end(), entries.files.begin(), entries.files.end());
    if (options_.recursive) {
      folders.insert(folders.end(), entries.folders.begin(), entries.folders.end());
    }
  }
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) track_scanned(path, at_start);
  return true;
}

void folder_watch::start_settling(watched_file& file, const file_stamp& stamp,
                                  clock::time_point now) {
  file.state = phase::settling;
  file.stamp = stamp;
  file.still_checks = 0;
  const double interval =
      options_.poll_seconds > 0 ? options_.poll_seconds : options_.settle_seconds;
  file.next_check = now + seconds(interval);
}

// A file found by a scan. At the start (inotify), it counts as complete at
// once; found later, or when polling, it must first hold still.
void folder_watch::track_scanned(const std::string& path, bool at_start) {
  if (!is_tracked(path)) return;
  file_stamp stamp;
  if (!stamp_file(path, stamp)) return;
  const bool known = files_.count(path) != 0;
  watched_file& file = files_[path];
  if (known) {
    // A rescan: only a complete file whose stamp moved needs a look again.
    if (file.state != phase::complete || file.stamp == stamp) return;
  } else if (at_start && options_.new_only) {
    file.state = phase::complete;
    file.stamp = stamp;
    file.baseline = true;
    file.handed_stamp = stamp;
    if (img_is_stack_name(path.c_str()) && !is_data_file_name(name_of(path))) {
      // Frames a stack holds now are old; frames added later are new.
      img_stack* stack = nullptr;
      if (img_stack_open(&stack, path.c_str()) == IMG_OK) file.frames_handed = img_stack_frames(stack);
      img_stack_close(stack);
    }
    return;
  } else if (at_start && options_.poll_seconds <= 0) {
    file_complete(path, stamp);
    return;
  }
  start_settling(file, stamp, clock::now());
  settling_.insert(path);
}

void folder_watch::handle_events() {
  for (const folder_event& event : inotify_.read_events()) {
    switch (event.kind) {
      case folder_event::overflow:
        problems_.push_back("events of " + folder_ + " were lost; the folders are scanned again");
        rescan();
        break;
      case folder_event::folder_made:
        if (options_.recursive) {
          std::string ignored;
          add_folder_tree(event.path, false, ignored);
        }
        break;
      case folder_event::file_written:
        file_written(event.path);
        break;
      case folder_event::file_complete: {
        file_stamp stamp;
        if (is_tracked(event.path) && stamp_file(event.path, stamp)) {
          file_complete(event.path, stamp);
        }
        break;
      }
    }
  }
}

// A writer is at work on the file: it is not taken before the writer closes
// it, except for the frames a SWMR writer has stored.
void folder_watch::file_written(const std::string& path) {
  if (!is_tracked(path)) return;
  watched_file& file = files_[path];
  file.state = phase::writing;
  settling_.erase(path);
  if (img_is_stack_name(path.c_str()) && !is_data_file_name(name_of(path))) {
    live_due_.insert(path);
  }
}

void folder_watch::file_complete(const std::string& path, const file_stamp& stamp) {
  watched_file& file = files_[path];
  file.state = phase::complete;
  file.stamp = stamp;
  settling_.erase(path);
  live_due_.erase(path);
  const std::string name = name_of(path);
  if (is_data_file_name(name)) {
    retry_pending(folder_of(path));
    return;
  }
  if (img_is_stack_name(path.c_str())) {
    if (has_incomplete_data_file(folder_of(path))) {
      file.pending = true;  // opened once its data files are complete
      file.open_error = "data files still being written";
      return;
    }
    follow_stack(path, file, true);
    return;
  }
  // The same stamp again: the close of a write the scan or an earlier event saw.
  if ((file.handed_out || file.baseline) && file.handed_stamp == stamp) return;
  ready_.push_back({path, 0, file.handed_out, std::string()});
  file.handed_out = true;
  file.handed_stamp = stamp;
}

// Opens the stack and hands out the frames not handed out yet: all of them
// when the file is complete, those stored so far when a SWMR writer still
// holds it. A complete stack that does not open waits for its data files.
void folder_watch::follow_stack(const std::string& path, watched_file& file, bool complete) {
  img_stack* stack = nullptr;
  const int code = img_stack_open(&stack, path.c_str());
  const bool live = code == IMG_OK && img_stack_live(stack);
  const int frames = code == IMG_OK ? img_stack_frames(stack) : 0;
  if (code != IMG_OK && complete) {
    file.pending = true;
    file.open_error = stack != nullptr ? img_stack_error(stack) : "out of memory";
  }
  img_stack_close(stack);
  if (code != IMG_OK || (!complete && !live)) return;
  file_stamp stamp;
  if (!stamp_file(path, stamp)) return;
  // A stack only grows while it is written; anything else is a new file.
  const file_stamp& before = file.handed_stamp;
  const bool rewritten =
      (file.handed_out || file.baseline) &&
      (stamp.inode != before.inode || stamp.size < before.size ||
       (!file.was_live && stamp != before && frames <= file.frames_handed));
  if (rewritten) file.frames_handed = 0;
  const bool repeat = rewritten && file.handed_out;
  for (int frame = file.frames_handed + 1; frame <= frames; ++frame) {
    ready_.push_back({path, frame, repeat, std::string()});
  }
  file.frames_handed = std::max(file.frames_handed, frames);
  file.handed_out = file.handed_out || frames > 0;
  file.handed_stamp = stamp;
  file.was_live = live;
  file.pending = false;
  file.failure_reported = false;
}

// A data file is complete: masters of its folder that did not open yet are
// tried again, once no data file there is still being written.
void folder_watch::retry_pending(const std::string& folder) {
  if (has_incomplete_data_file(folder)) return;
  for (auto& entry : files_) {
    if (entry.second.pending && entry.second.state == phase::complete &&
        folder_of(entry.first) == folder) {
      follow_stack(entry.first, entry.second, true);
    }
  }
}

bool folder_watch::has_incomplete_data_file(const std::string& folder) const {
  for (const auto& entry : files_) {
    if (entry.second.state != phase::complete && folder_of(entry.first) == folder &&
        is_data_file_name(name_of(entry.first))) {
      return true;
    }
  }
  return false;
}

// Events were lost: every folder is listed again (new subfolders watched),
// and files being written must hold still now, as their close may be lost
// (a writer still at work sends new events and puts them back).
void folder_watch::rescan() {
  const clock::time_point now = clock::now();
  for (auto& entry : files_) {
    file_stamp stamp;
    if (entry.second.state == phase::writing && stamp_file(entry.first, stamp)) {
      start_settling(entry.second, stamp, now);
      settling_.insert(entry.first);
    }
  }
  std::string ignored;
  add_folder_tree(folder_, false, ignored);
}

// Files that held still over two checks are complete; in poll mode every
// known file is looked at (`all`), so that rewrites are seen too.
void folder_watch::check_settling(clock::time_point now, bool all) {
  std::vector<std::string> due;
  if (all) {
    for (auto& entry : files_) {
      if (entry.second.state == phase::complete) {
        file_stamp stamp;
        if (stamp_file(entry.first, stamp) && stamp != entry.second.stamp) {
          start_settling(entry.second, stamp, now);
          settling_.insert(entry.first);
        }
      }
    }
  }
  for (const std::string& path : settling_) {
    if (files_[path].next_check <= now) due.push_back(path);
  }
  std::vector<std::string> complete;
  for (const std::string& path : due) {
    watched_file& file = files_[path];
    file_stamp stamp;
    if (!stamp_file(path, stamp)) {
      settling_.erase(path);
      files_.erase(path);
      continue;
    }
    if (stamp == file.stamp) {
      ++file.still_checks;
    } else {
      file.stamp = stamp;
      file.still_checks = 0;
    }
    const double interval =
        options_.poll_seconds > 0 ? options_.poll_seconds : options_.settle_seconds;
    file.next_check = now + seconds(interval);
    if (file.still_checks >= 2) complete.push_back(path);
  }
  // Data files first, so that a master complete in the same round opens.
  std::stable_partition(complete.begin(), complete.end(),
                        [](const std::string& path) { return is_data_file_name(name_of(path)); });
  for (const std::string& path : complete) file_complete(path, files_[path].stamp);
}

void folder_watch::try_live_stacks(clock::time_point now) {
  std::vector<std::string> due;
  for (const std::string& path : live_due_) {
    if (files_[path].next_live_try <= now) due.push_back(path);
  }
  for (const std::string& path : due) {
    live_due_.erase(path);
    watched_file& file = files_[path];
    file.next_live_try = now + seconds(options_.live_seconds);
    if (file.state == phase::writing) follow_stack(path, file, false);
  }
}

// At idle: stacks that never opened are handed out once, with the reason.
bool folder_watch::report_failed_stacks() {
  bool any = false;
  for (auto& entry : files_) {
    watched_file& file = entry.second;
    if (file.pending && !file.failure_reported) {
      ready_.push_back({entry.first, 0, false, file.open_error});
      file.failure_reported = true;
      any = true;
    }
  }
  return any;
}

folder_watch::clock::time_point folder_watch::next_due() const {
  clock::time_point due = clock::time_point::max();
  if (options_.poll_seconds > 0) due = next_poll_;
  for (const std::string& path : settling_) due = std::min(due, files_.at(path).next_check);
  for (const std::string& path : live_due_) due = std::min(due, files_.at(path).next_live_try);
  return due;
}

std::vector<std::string> folder_watch::take_problems() {
  std::vector<std::string> taken;
  taken.swap(problems_);
  return taken;
}

watch_result folder_watch::next(watch_item& item, double timeout_seconds, int also_fd) {
  const clock::time_point called = clock::now();
  for (;;) {
    if (wake_.raised()) return watch_result::stopped;
    if (!ready_.empty()) {
      item = std::move(ready_.front());
      ready_.pop_front();
      if (item.open_error.empty()) last_frame_ = clock::now();
      return watch_result::item;
    }
    clock::time_point now = clock::now();
    clock::time_point wake_at = next_due();
    if (options_.idle_seconds > 0) {
      const clock::time_point idle_at = last_frame_ + seconds(options_.idle_seconds);
      if (now >= idle_at) {
        if (report_failed_stacks()) continue;
        return watch_result::idle;
      }
      wake_at = std::min(wake_at, idle_at);
    }
    if (timeout_seconds >= 0) {
      const clock::time_point timeout_at = called + seconds(timeout_seconds);
      if (now >= timeout_at) return watch_result::timed_out;
      wake_at = std::min(wake_at, timeout_at);
    }
    int wait_ms = -1;
    if (wake_at != clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - now);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, INT_MAX));
    }
    pollfd waits[3] = {{wake_.fd(), POLLIN, 0}, {also_fd, POLLIN, 0}, {inotify_.fd(), POLLIN, 0}};
    if (poll(waits, 3, wait_ms) < 0 && errno != EINTR) return watch_result::stopped;
    if (waits[2].revents & POLLIN) handle_events();
    if (waits[1].revents != 0) return watch_result::timed_out;
    now = clock::now();
    const bool poll_due = options_.poll_seconds > 0 && now >= next_poll_;
    if (poll_due) {
      std::string ignored;
      add_folder_tree(folder_, false, ignored);  // new files start settling
      next_poll_ = now + seconds(options_.poll_seconds);
    }
    check_settling(now, poll_due);
    try_live_stacks(now);
  }
}

#ifndef TAVRIK_SOURCES_FOLDER_WATCH_H_
#define TAVRIK_SOURCES_FOLDER_WATCH_H_

// A watched folder as a source of frames: the images and stack frames that
// appear in it, each handed out once it is complete.
//
// A file counts as complete when its writer closes it or moves it into
// place (inotify), or, in poll mode (for network file systems, where a
// writer on another machine raises no event), when its size and time held
// still over two polls. Folders are watched before they are scanned, so a
// file written meanwhile is seen by the scan, by an event, or by both (the
// stamps tell the second sighting from a rewrite). Stacks are followed as
// they grow: a master whose data files come later yields its frames once
// it opens, and a file written in SWMR mode yields its frames as they are
// stored. A stack's data files ("*_data_NNNNNN.h5") are screened through
// their master only.

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "folder_scan.h"
#include "inotify_folders.h"
#include "wake_event.h"

struct watch_options {
  bool recursive = false;     // subfolders too, those made later included
  bool new_only = false;      // files present at the start are not handed out
  double poll_seconds = 0;    // > 0: poll sizes and times, no inotify
  double idle_seconds = 0;    // > 0: next() says idle after this long without a frame
  double settle_seconds = 1;  // inotify: a file found by a scan, with no event of
                              // its writer, is complete once it held still over
                              // two checks this far apart
  double live_seconds = 0.25; // least time between two looks at a stack being written
};

struct watch_item {
  std::string path;         // the image, or the stack (its master)
  int frame = 0;            // 1-based frame of a stack; 0: a single image, or a
                            // stack that never opened
  bool repeat = false;      // the file was rewritten after it was handed out
  std::string open_error;   // a stack that never opened (frame 0): why
};

enum class watch_result {
  item,       // `item` holds the next ready item
  idle,       // idle_seconds passed without a new frame (said again on every call)
  stopped,    // stop() was called (said again on every call)
  timed_out,  // the caller's timeout passed first, or its descriptor became readable
};

class folder_watch {
 public:
  folder_watch(std::string folder, watch_options options);
  folder_watch(const folder_watch&) = delete;
  folder_watch& operator=(const folder_watch&) = delete;

  // Sets the watches and scans the folder (its subfolders when recursive).
  // False with `error` set when the folder cannot be watched.
  bool start(std::string& error);

  // Waits for the next ready item, at most `timeout_seconds` (< 0: no
  // limit other than idle and stop) and, when `also_fd` is not -1, only
  // until that descriptor becomes readable (so that a caller can wait on
  // the watch and on its own input together). Files present at the start
  // come first, in name order. REQUIRES: start() succeeded.
  watch_result next(watch_item& item, double timeout_seconds = -1, int also_fd = -1);

  // Ends the wait of next() promptly, now and for every later call.
  // Async-signal-safe, so a signal handler may call it.
  void stop() const { wake_.raise(); }

  // What went wrong since the last call, one line each, for the caller to
  // report: a subfolder that could not be watched, a lost event queue.
  std::vector<std::string> take_problems();

 private:
  using clock = std::chrono::steady_clock;
  enum class phase { writing, settling, complete };
  struct watched_file {
    phase state = phase::settling;
    file_stamp stamp;           // as last seen
    int still_checks = 0;       // checks in a row that found `stamp` unchanged
    clock::time_point next_check;
    bool handed_out = false;    // an image handed out, or frames of a stack
    bool baseline = false;      // present at the start with new_only
    file_stamp handed_stamp;    // the stamp when last handed out (or the baseline)
    int frames_handed = 0;      // stacks: frames handed out so far
    bool was_live = false;      // stacks: last opened alongside a SWMR writer
    bool pending = false;       // stacks: complete, but did not open yet
    bool failure_reported = false;
    std::string open_error;
    clock::time_point next_live_try;
  };

  bool add_folder_tree(const std::string& folder, bool at_start, std::string& error);
  void track_scanned(const std::string& path, bool at_start);
  void handle_events();
  void file_written(const std::string& path);
  void file_complete(const std::string& path, const file_stamp& stamp);
  void follow_stack(const std::string& path, watched_file& file, bool complete);
  void retry_pending(const std::string& folder);
  bool has_incomplete_data_file(const std::string& folder) const;
  void rescan();
  void check_settling(clock::time_point now, bool all);
  void try_live_stacks(clock::time_point now);
  bool report_failed_stacks();
  clock::time_point next_due() const;
  void start_settling(watched_file& file, const file_stamp& stamp, clock::time_point now);

  std::string folder_;
  watch_options options_;
  wake_event wake_;
  inotify_folders inotify_;
  std::map<std::string, watched_file> files_;  // inputs and data files, by path
  std::set<std::string> settling_;             // paths whose state is settling
  std::set<std::string> live_due_;             // stacks written to since the last look
  std::deque<watch_item> ready_;
  std::vector<std::string> problems_;
  clock::time_point last_frame_;
  clock::time_point next_poll_;
};

#endif  // TAVRIK_SOURCES_FOLDER_WATCH_H_

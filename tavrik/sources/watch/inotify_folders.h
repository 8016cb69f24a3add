#ifndef TAVRIK_SOURCES_INOTIFY_FOLDERS_H_
#define TAVRIK_SOURCES_INOTIFY_FOLDERS_H_

// inotify watches on a set of folders, and their events in the terms of a
// watched folder: a file written to, a file complete, a folder made, a lost
// event queue.

#include <map>
#include <string>
#include <vector>

struct folder_event {
  enum kind_type {
    file_written,   // created or written to: not complete yet
    file_complete,  // closed after writing, or moved into place
    folder_made,    // a subfolder made or moved in
    overflow,       // the kernel's queue overflowed: events were lost
  };
  kind_type kind;
  std::string path;  // folder and name; empty for overflow
};

class inotify_folders {
 public:
  inotify_folders() = default;
  ~inotify_folders();
  inotify_folders(const inotify_folders&) = delete;
  inotify_folders& operator=(const inotify_folders&) = delete;

  // Makes the inotify instance; false with `error` set when it cannot.
  bool open(std::string& error);
  int fd() const { return fd_; }

  // Watches `folder` (again is harmless); false with `error` set.
  bool watch(const std::string& folder, std::string& error);

  // The folders watched now.
  std::vector<std::string> folders() const;

  // Reads the events waiting, without blocking, in the order they came.
  std::vector<folder_event> read_events();

 private:
  void translate(const struct inotify_event& event, std::vector<folder_event>& events);

  int fd_ = -1;
  std::map<int, std::string> folders_;  // watch descriptor -> folder
};

#endif  // TAVRIK_SOURCES_INOTIFY_FOLDERS_H_

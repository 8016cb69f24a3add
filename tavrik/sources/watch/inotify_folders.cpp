// Folder watches through inotify.

#include "inotify_folders.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Close-after-write and moved-into-place say a file is complete; creation
// and writes say one is under way, so that a file found by a scan is not
// taken while its writer is still at work.
constexpr std::uint32_t watched_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

// Closing the descriptor also drops the watches made on it, so folders_ needs no clean-up; -1
// means there is nothing to close.
inotify_folders::~inotify_folders() {
  if (fd_ >= 0) close(fd_);
}

bool inotify_folders::open(std::string& error) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) error = std::string("cannot watch folders: ") + std::strerror(errno);
  return fd_ >= 0;
}

bool inotify_folders::watch(const std::string& folder, std::string& error) {
  // For a folder already watched the kernel returns the same descriptor, so the map entry is
  // overwritten, not doubled; a new spelling replaces the path reported from then on.
  const int wd = inotify_add_watch(fd_, folder.c_str(), watched_events);
  if (wd < 0) {
    error = "cannot watch " + folder + ": " + std::strerror(errno);
    return false;
  }
  folders_[wd] = folder;
  return true;
}

std::vector<std::string> inotify_folders::folders() const {
  std::vector<std::string> list;
  for (const auto& entry : folders_) list.push_back(entry.second);
  return list;
}

void inotify_folders::translate(const inotify_event& event, std::vector<folder_event>& events) {
  // Tested before the lookup: an overflow event carries descriptor -1, which no folder has, and
  // would be dropped there.
  if (event.mask & IN_Q_OVERFLOW) {
    events.push_back({folder_event::overflow, std::string()});
    return;
  }
  const auto folder = folders_.find(event.wd);
  if (folder == folders_.end()) return;
  if (event.mask & IN_IGNORED) {  // the folder went away
    folders_.erase(folder);
    return;
  }
  // Without a name the event concerns the watched folder itself, not an entry in it.
  if (event.len == 0) return;
  const std::string path = folder->second + "/" + event.name;
  // Folders are sorted out first, or one moved into place would pass the IN_MOVED_TO test below
  // and be reported as a complete file.
  if (event.mask & IN_ISDIR) {
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) events.push_back({folder_event::folder_made, path});
  } else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
    events.push_back({folder_event::file_complete, path});
  } else if (event.mask & (IN_CREATE | IN_MODIFY)) {
    events.push_back({folder_event::file_written, path});
  }
}

std::vector<folder_event> inotify_folders::read_events() {
  std::vector<folder_event> events;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    // An empty queue ends the loop here, as the non-blocking read then fails with EAGAIN.
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      translate(*event, events);
      // Events vary in size: len counts the name with its padding, so this lands on the next
      // header.
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return events;
}

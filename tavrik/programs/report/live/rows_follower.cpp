// Reading the lines a growing result file gains.

#include "rows_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "text/text_predicates.h"

namespace {

// A line longer than this is no result row: it is dropped, not held.
constexpr std::size_t longest_line = 64u << 20;

}  // namespace

rows_follower::rows_follower(std::string path) : path_(std::move(path)) {}

rows_follower::~rows_follower() {
  if (fd_ >= 0) close(fd_);
}

void rows_follower::poll(const std::function<bool(std::string)>& row,
                         std::vector<std::string>& problems) {
  if (fd_ < 0) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer. Once open,
    // the descriptor is kept until destruction.
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd_ >= 0 && (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode))) {
      close(fd_);
      fd_ = -1;
      // A directory opens for reading without an error, so the reason is set by hand, after
      // close(), which could change errno.
      errno = EISDIR;
    }
    if (fd_ < 0) {
      if (!said_unreadable_) problems.push_back(path_ + ": not readable (" + std::strerror(errno) + "); trying again");
      said_unreadable_ = true;
      return;
    }
  }
  struct stat info;
  // For example, with offset_ at 500 and a size of 200, reading goes on from 200. The held start
  // of a line is dropped, as its rest will not follow.
  if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < offset_) {
    problems.push_back(path_ + ": shrank; the rows already read stay, new lines are read from its end");
    offset_ = info.st_size;
    pending_.clear();
  }
  take_lines(row, problems);
}

void rows_follower::take_lines(const std::function<bool(std::string)>& row,
                               std::vector<std::string>& problems) {
  char buffer[1 << 16];
  while (true) {
    // Reads at offset_ and leaves the descriptor's own position alone. From "ab\ncd" the line "ab"
    // is handed on and "cd" waits in pending_.
    const ssize_t got = pread(fd_, buffer, sizeof buffer, offset_);
    if (got <= 0) break;
    offset_ += got;
    std::size_t start = 0;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got); ++at) {
      if (buffer[at] != '\n') continue;
      pending_.append(buffer + start, at - start);
      start = at + 1;
      ++line_number_;
      if (!is_blank(pending_)) {
        const bool taken = pending_.size() <= longest_line && row(std::move(pending_));
        if (!taken) problems.push_back(path_ + ":" + std::to_string(line_number_) + ": not a JSON object");
      }
      // The string may have been moved from, so its content is unspecified until cleared.
      pending_.clear();
    }
    pending_.append(buffer + start, static_cast<std::size_t>(got) - start);
    // Cutting to one byte over the limit bounds the memory used, yet still marks the line as too
    // long when its newline comes.
    if (pending_.size() > longest_line) pending_.resize(longest_line + 1);
  }
}

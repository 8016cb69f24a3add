#ifndef TAVRIK_REPORT_ROWS_FOLLOWER_H_
#define TAVRIK_REPORT_ROWS_FOLLOWER_H_

// Follows a result file that a run may still be writing: each poll hands on
// the whole lines added since the last one; a line still being written
// waits for its newline.

#include <functional>
#include <string>
#include <vector>

class rows_follower {
 public:
  explicit rows_follower(std::string path);
  ~rows_follower();
  rows_follower(const rows_follower&) = delete;
  rows_follower& operator=(const rows_follower&) = delete;

  // Reads what the file gained and calls `row` with every new non-blank
  // line (without its newline). `row` returns false for a line that is not
  // a result row; such lines, a file that cannot be read (said once until it
  // can) and a file that shrank add a line to `problems`.
  void poll(const std::function<bool(std::string)>& row, std::vector<std::string>& problems);

 private:
  void take_lines(const std::function<bool(std::string)>& row, std::vector<std::string>& problems);

  const std::string path_;
  int fd_ = -1;
  bool said_unreadable_ = false;
  long long offset_ = 0;
  long line_number_ = 0;
  std::string pending_;  // the start of a line without its newline yet
};

#endif  // TAVRIK_REPORT_ROWS_FOLLOWER_H_

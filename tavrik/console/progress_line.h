#ifndef TAVRIK_PROGRESS_LINE_H_
#define TAVRIK_PROGRESS_LINE_H_

// A progress line on standard error (images done of total, frames per
// second, time left; for a live run, which has no total, images done,
// frames per second and the frames received that wait for a worker),
// redrawn in place and gone at the end. Drawn only when standard error is
// a terminal and the run has more than one image (or is live).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class progress_line {
 public:
  // `total`: none for a live run.
  progress_line(std::optional<std::size_t> total, bool enabled);
  ~progress_line() { clear(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // Removes the line, so that other text can be written.
  void clear();
  // Draws the line for `done` images finished, `waiting` frames received
  // and not yet handed to a worker (live runs).
  void draw(std::size_t done, std::size_t waiting = 0);

 private:
  std::optional<std::size_t> total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

// True when a progress line should be drawn for a run of `total` images
// (none: a live run).
bool progress_wanted(std::optional<std::size_t> total);

// The text of the line: "tavrik: 3/10 images, 2.5 frames/s, 3 s left".
std::string progress_text(std::size_t done, std::size_t total, double seconds);

// The text of a live run's line: "tavrik: 12 images, 2.5 frames/s, 3 waiting".
std::string live_progress_text(std::size_t done, std::size_t waiting, double seconds);

#endif  // TAVRIK_PROGRESS_LINE_H_

// The progress line: carriage return and erase-line, so it never scrolls.

#include "progress_line.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

// Keeps one status line on the terminal by overwriting it in place. A known total selects the text
// with the time left, no total the live text. draw sets shown_, and clear erases only when it is
// set. Rates are averages since construction, when start_ is taken.
progress_line::progress_line(std::optional<std::size_t> total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void progress_line::clear() {
  if (!shown_) return;
  std::cerr << "\r\033[K" << std::flush;
  shown_ = false;
}

void progress_line::draw(std::size_t done, std::size_t waiting) {
  // With a total of 10, done = 10 draws nothing, and the line drawn before stays until clear.
  if (!enabled_ || (total_ && done >= *total_)) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  const std::string text = total_ ? progress_text(done, *total_, elapsed.count())
                                  : live_progress_text(done, waiting, elapsed.count());
  std::cerr << "\r\033[K" << text << std::flush;
  shown_ = true;
}

bool progress_wanted(std::optional<std::size_t> total) {
  return (!total || *total > 1) && isatty(STDERR_FILENO) == 1;
}

std::string progress_text(std::size_t done, std::size_t total, double seconds) {
  std::string text = "tavrik: " + std::to_string(done) + "/" + std::to_string(total) + " images";
  // Written negated so that NaN returns here too; beyond this the rate divides safely.
  if (done == 0 || !(seconds > 0.0)) return text;
  const double rate = static_cast<double>(done) / seconds;
  const double left = static_cast<double>(total - done) / rate;
  char figures[80];
  // 3 of 10 in 1.2 s: rate 2.5, 7 / 2.5 = 2.8, rounded up to 3 s.
  std::snprintf(figures, sizeof figures, ", %.1f frames/s, %.0f s left", rate, std::ceil(left));
  return text + figures;
}

std::string live_progress_text(std::size_t done, std::size_t waiting, double seconds) {
  std::string text = "tavrik: " + std::to_string(done) + " images";
  if (done > 0 && seconds > 0.0) {
    char rate[40];
    std::snprintf(rate, sizeof rate, ", %.1f frames/s", static_cast<double>(done) / seconds);
    text += rate;
  }
  return text + ", " + std::to_string(waiting) + " waiting";
}

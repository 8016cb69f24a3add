#ifndef TAVRIK_RESULT_WRITER_H_
#define TAVRIK_RESULT_WRITER_H_

// Writes the results of finished items, one item after another in
// command-line order: the console block, the lines for standard error, the
// part of the common spot file, the result row; and keeps the run's exit
// status and progress line.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "item_report.h"
#include "progress_line.h"

class row_publisher;

class result_writer {
 public:
  // `rows`: where result rows go, or null without --json. `common_spot_file`:
  // empty without -k9.
  result_writer(std::ostream* rows, std::string common_spot_file, std::size_t run_total);

  // Removes the progress line before an item writes to the console itself.
  void before_item() { progress_.clear(); }
  // Writes the next item's results.
  void write(const item_report& report);
  int exit_status() const { return exit_status_; }
  // Keeps every row from now on, for a report over the whole run.
  void keep_rows() { keep_rows_ = true; }
  const std::vector<nlohmann::ordered_json>& rows() const { return kept_rows_; }
  // Publishes every row from now on as well (--publish).
  void publish_to(row_publisher* publisher) { publisher_ = publisher; }

 private:
  std::ostream* rows_;
  std::string common_spot_file_;
  std::size_t done_ = 0;
  int exit_status_ = 0;
  bool keep_rows_ = false;
  std::vector<nlohmann::ordered_json> kept_rows_;
  row_publisher* publisher_ = nullptr;
  progress_line progress_;
};

#endif  // TAVRIK_RESULT_WRITER_H_

#ifndef TAVRIK_RESULT_WRITER_H_
#define TAVRIK_RESULT_WRITER_H_

// Writes the results of finished items, one item after another in
// command-line order: the console block, the lines for standard error, the
// part of the common spot file, the result row; and keeps the run's exit
// status and progress line. The spot file's part and the row each go out in
// one write, so that a run killed midway leaves whole lines only. A target
// that cannot be written (standard output, the rows, the spot file) is
// named once on standard error with the reason, and the run's exit status
// becomes 2.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "item_report.h"
#include "console/progress_line.h"

class row_publisher;
class row_server;

class result_writer {
 public:
  // `rows_fd`: where result rows go (named `rows_name` in messages), or -1
  // without --json. `common_spot_file`: empty without -k9. `run_total`:
  // none for a live run.
  result_writer(int rows_fd, std::string rows_name, std::string common_spot_file,
                std::optional<std::size_t> run_total);

  // Removes the progress line before an item writes to the console itself.
  void before_item() { progress_.clear(); }
  // Writes the next item's results.
  void write(const item_report& report);
  // The frames of a live run received and not yet handed to a worker, for
  // the progress line.
  void set_waiting(std::size_t waiting) { waiting_ = waiting; }
  int exit_status() const { return exit_status_; }
  // Keeps every row from now on, for a report over the whole run.
  void keep_rows() { keep_rows_ = true; }
  const std::vector<nlohmann::ordered_json>& rows() const { return kept_rows_; }
  // Publishes every row from now on as well (--publish).
  void publish_to(row_publisher* publisher) { publisher_ = publisher; }
  // Serves every row from now on as well (--serve).
  void serve_to(row_server* server) { server_ = server; }

 private:
  void check_standard_output();
  void append_common_spots(const std::string& text);
  void write_row(const std::string& line);
  // Names a target that cannot be written, once, and fails the run.
  void report_write_failure(bool& reported, const std::string& what, int error_number);

  int rows_fd_;
  std::string rows_name_;
  std::string common_spot_file_;
  bool stdout_failed_ = false;
  bool rows_failed_ = false;
  bool common_failed_ = false;
  std::size_t done_ = 0;
  std::size_t waiting_ = 0;
  int exit_status_ = 0;
  bool keep_rows_ = false;
  std::vector<nlohmann::ordered_json> kept_rows_;
  row_publisher* publisher_ = nullptr;
  row_server* server_ = nullptr;
  progress_line progress_;
};

#endif  // TAVRIK_RESULT_WRITER_H_

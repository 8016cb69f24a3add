// Results of finished items, in command-line order.

#include "result_writer.h"

#include <fstream>
#include <iostream>

#include "row_publisher.h"

// Sends an item's finished texts to each destination in the order of the calls, since nothing here
// reorders items. write() clears the progress line first and redraws it last, so that printed text
// does not run into it.
result_writer::result_writer(std::ostream* rows, std::string common_spot_file,
                             std::size_t run_total)
    : rows_(rows),
      common_spot_file_(std::move(common_spot_file)),
      progress_(run_total, progress_wanted(run_total)) {}

void result_writer::write(const item_report& report) {
  progress_.clear();
  if (!report.console.empty()) std::cout << report.console << std::flush;
  if (!report.problems.empty()) std::cerr << report.problems << std::flush;
  if (!report.common_spots.empty()) {
    // Append mode puts each item's part after the earlier ones.
    std::ofstream common(common_spot_file_, std::ios::out | std::ios::app);
    common << report.common_spots;
  }
  if (rows_ != nullptr) *rows_ << report.json_line << std::flush;
  if (publisher_ != nullptr) publisher_->publish(report.json_line);
  if (keep_rows_) kept_rows_.push_back(nlohmann::ordered_json::parse(report.json_line));
  // The highest status wins: 0, 2, 0 ends as 2.
  if (report.exit_status > exit_status_) exit_status_ = report.exit_status;
  progress_.draw(++done_);
}

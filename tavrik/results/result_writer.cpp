// Results of finished items, in command-line order.

#include "result_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "console/diagnostics.h"
#include "outcome.h"
#include "row_publisher.h"
#include "row_server.h"
#include "run/stop/run_stop.h"

namespace {

// Writes all of `text` to `fd`; 0, or the errno of the failure.
int write_all(int fd, const std::string& text) {
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

result_writer::result_writer(int rows_fd, std::string rows_name, std::string common_spot_file,
                             std::optional<std::size_t> run_total)
    : rows_fd_(rows_fd),
      rows_name_(std::move(rows_name)),
      common_spot_file_(std::move(common_spot_file)),
      progress_(run_total, progress_wanted(run_total)) {}

void result_writer::report_write_failure(bool& reported, const std::string& what,
                                         int error_number) {
  exit_status_ = exit_some_image_failed;
  // A closed pipe is no fault to report: SIGPIPE has already stopped the run.
  if (reported || error_number == EPIPE) return;
  reported = true;
  report_problem(what + ": cannot be written (" +
                 (error_number != 0 ? std::strerror(error_number) : "write error") + ")");
}

// The console block of an item run in this process went out as it was made,
// so standard output is looked at after every item. A write that failed
// then left its errno behind unless a later failure replaced it; only the
// errors a write gives are taken as its reason.
void result_writer::check_standard_output() {
  const bool failed_before = std::cout.fail();
  const int left_behind = errno;
  errno = 0;
  std::cout.flush();
  if (!std::cout.fail()) return;
  int error_number = errno;
  if (failed_before) {
    const bool write_error = left_behind == ENOSPC || left_behind == EIO ||
                             left_behind == EDQUOT || left_behind == EFBIG ||
                             left_behind == EPIPE;
    error_number = write_error ? left_behind : 0;
  }
  report_write_failure(stdout_failed_, "standard output", error_number);
  std::cout.clear();
}

void result_writer::append_common_spots(const std::string& text) {
  const int fd =
      open(common_spot_file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  int error_number = fd < 0 ? errno : write_all(fd, text);
  if (fd >= 0 && close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) report_write_failure(common_failed_, common_spot_file_, error_number);
}

void result_writer::write_row(const std::string& line) {
  const int error_number = write_all(rows_fd_, line);
  if (error_number != 0) report_write_failure(rows_failed_, rows_name_, error_number);
}

void result_writer::write(const item_report& report) {
  progress_.clear();
  if (!report.console.empty()) std::cout << report.console;
  check_standard_output();
  if (!report.problems.empty()) std::cerr << report.problems << std::flush;
  if (!report.common_spots.empty()) append_common_spots(report.common_spots);
  if (rows_fd_ >= 0) write_row(report.json_line);
  if (publisher_ != nullptr) publisher_->publish(report.json_line);
  if (server_ != nullptr) server_->serve(report.json_line);
  if (keep_rows_) kept_rows_.push_back(nlohmann::ordered_json::parse(report.json_line));
  if (report.exit_status > exit_status_) exit_status_ = report.exit_status;
  run_stop::set_finished(++done_);
  progress_.draw(done_, waiting_);
}

// Message framing: fixed-size numbers in this machine's byte order (both
// ends are this program on this machine), texts as a length and their bytes.

#include "worker_messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace {

// A text longer than this is no report or task of ours (a stream message
// is capped well below it).
constexpr std::uint64_t max_text_bytes = std::uint64_t{1} << 32;

bool write_exact(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_exact(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool send_text(int fd, const std::string& text) {
  const std::uint64_t size = text.size();
  return write_exact(fd, &size, sizeof size) && write_exact(fd, text.data(), text.size());
}

bool receive_text(int fd, std::string& text) {
  std::uint64_t size = 0;
  if (!read_exact(fd, &size, sizeof size) || size > max_text_bytes) return false;
  text.resize(static_cast<std::size_t>(size));
  return read_exact(fd, text.data(), text.size());
}

}  // namespace

bool send_task(int fd, const worker_task& task) {
  const char what = static_cast<char>(task.what);
  const std::int32_t frame = task.item.frame;
  return write_exact(fd, &what, sizeof what) && write_exact(fd, &task.index, sizeof task.index) &&
         write_exact(fd, &task.total, sizeof task.total) && write_exact(fd, &frame, sizeof frame) &&
         send_text(fd, task.item.file) && send_text(fd, task.item.stem) &&
         send_text(fd, task.item.open_error) && send_text(fd, task.bytes);
}

bool receive_task(int fd, worker_task& task) {
  char what = 0;
  std::int32_t frame = 0;
  if (!read_exact(fd, &what, sizeof what) || !read_exact(fd, &task.index, sizeof task.index) ||
      !read_exact(fd, &task.total, sizeof task.total) || !read_exact(fd, &frame, sizeof frame)) {
    return false;
  }
  task.what = static_cast<worker_task::kind>(what);
  task.item.frame = frame;
  return receive_text(fd, task.item.file) && receive_text(fd, task.item.stem) &&
         receive_text(fd, task.item.open_error) && receive_text(fd, task.bytes);
}

bool send_report(int fd, const item_report& report) {
  const std::int32_t status = report.exit_status;
  return write_exact(fd, &status, sizeof status) && send_text(fd, report.console) &&
         send_text(fd, report.problems) && send_text(fd, report.json_line) &&
         send_text(fd, report.common_spots);
}

bool receive_report(int fd, item_report& report) {
  std::int32_t status = 0;
  if (!read_exact(fd, &status, sizeof status)) return false;
  report.exit_status = status;
  return receive_text(fd, report.console) && receive_text(fd, report.problems) &&
         receive_text(fd, report.json_line) && receive_text(fd, report.common_spots);
}

bool send_frame_count(int fd, int count, const std::string& error) {
  const std::int32_t value = count;
  return write_exact(fd, &value, sizeof value) && send_text(fd, error);
}

bool receive_frame_count(int fd, int& count, std::string& error) {
  std::int32_t value = 0;
  if (!read_exact(fd, &value, sizeof value)) return false;
  count = value;
  return receive_text(fd, error);
}

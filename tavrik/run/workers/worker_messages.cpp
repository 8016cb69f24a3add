// Message framing: fixed-size numbers in this machine's byte order (both
// ends are this program on this machine), texts as a length and their bytes.

#include "worker_messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "sources/live/descriptor_passing.h"
#include "whole_files/descriptor_io.h"

namespace {

// A text longer than this is no report or task of ours (a stream message
// is capped well below it).
constexpr std::uint64_t max_text_bytes = std::uint64_t{1} << 32;

template <typename number>
void put(std::string& bytes, number value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string& bytes, const std::string& text) {
  put(bytes, static_cast<std::uint64_t>(text.size()));
  bytes += text;
}

template <typename number>
number get(const char*& at) {
  number value{};
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

// A task's fixed part: what, whether its message is in a file, index,
// total, frame, the message's size.
constexpr std::size_t task_head_bytes = 1 + 1 + 8 + 8 + 4 + 8;

bool receive_text(int fd, std::string& text) {
  std::uint64_t size = 0;
  if (!read_fully(fd, &size, sizeof size) || size > max_text_bytes) return false;
  text.resize(static_cast<std::size_t>(size));
  return read_fully(fd, text.data(), text.size());
}

}  // namespace

bool send_task(int fd, const worker_task& task) {
  std::string bytes;
  bytes += static_cast<char>(task.what);
  bytes += task.in_file ? '1' : '0';
  put(bytes, task.index);
  put(bytes, task.total);
  put(bytes, static_cast<std::int32_t>(task.item.frame));
  put(bytes, task.file.size());
  put_text(bytes, task.item.file);
  put_text(bytes, task.item.stem);
  put_text(bytes, task.item.open_error);
  put_text(bytes, task.bytes);
  return send_with_descriptor(fd, bytes.data(), bytes.size(), task.in_file ? task.file.fd() : -1);
}

bool receive_task(int fd, worker_task& task) {
  task.file.reset();
  char head[task_head_bytes];
  int message_fd = -1;
  if (!receive_with_descriptor(fd, head, sizeof head, message_fd)) return false;
  const char* at = head;
  task.what = static_cast<worker_task::kind>(get<char>(at));
  task.in_file = get<char>(at) == '1';
  task.index = get<std::uint64_t>(at);
  task.total = get<std::int64_t>(at);
  task.item.frame = get<std::int32_t>(at);
  // A file that did not come shows as that message's fault when it is read.
  task.file = message_file(message_fd, get<std::uint64_t>(at));
  return receive_text(fd, task.item.file) && receive_text(fd, task.item.stem) &&
         receive_text(fd, task.item.open_error) && receive_text(fd, task.bytes);
}

bool send_report(int fd, const item_report& report) {
  std::string bytes;
  put(bytes, static_cast<std::int32_t>(report.exit_status));
  put_text(bytes, report.console);
  put_text(bytes, report.problems);
  put_text(bytes, report.json_line);
  put_text(bytes, report.common_spots);
  return write_fully(fd, bytes.data(), bytes.size());
}

bool receive_report(int fd, item_report& report) {
  std::int32_t status = 0;
  if (!read_fully(fd, &status, sizeof status)) return false;
  report.exit_status = status;
  return receive_text(fd, report.console) && receive_text(fd, report.problems) &&
         receive_text(fd, report.json_line) && receive_text(fd, report.common_spots);
}

bool send_frame_count(int fd, int count, const std::string& error) {
  std::string bytes;
  put(bytes, static_cast<std::int32_t>(count));
  put_text(bytes, error);
  return write_fully(fd, bytes.data(), bytes.size());
}

bool receive_frame_count(int fd, int& count, std::string& error) {
  std::int32_t value = 0;
  if (!read_fully(fd, &value, sizeof value)) return false;
  count = value;
  return receive_text(fd, error);
}

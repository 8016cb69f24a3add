// The source process and the run's side of its channel.

#include "source_process.h"

#include <cstring>
#include <utility>

#include "descriptor_passing.h"
#include "whole_files/descriptor_io.h"

namespace {

constexpr char ready_answer = 'y';
constexpr char refused_answer = 'n';
constexpr char next_message = 'n';
constexpr std::uint64_t longest_reason = 4096;
constexpr char bytes_follow = 'b';
constexpr char file_attached = 'f';

// The header of a message sent to the run, in one piece so that a
// descriptor attached to it arrives with its first byte.
struct message_header {
  std::uint64_t size;
  std::uint32_t waiting;
  char carrier;  // bytes_follow or file_attached
};
constexpr std::size_t header_bytes = sizeof(std::uint64_t) + sizeof(std::uint32_t) + 1;

void put_header(char (&bytes)[header_bytes], const message_header& header) {
  std::memcpy(bytes, &header.size, sizeof header.size);
  std::memcpy(bytes + sizeof header.size, &header.waiting, sizeof header.waiting);
  bytes[header_bytes - 1] = header.carrier;
}

message_header get_header(const char (&bytes)[header_bytes]) {
  message_header header{};
  std::memcpy(&header.size, bytes, sizeof header.size);
  std::memcpy(&header.waiting, bytes + sizeof header.size, sizeof header.waiting);
  header.carrier = bytes[header_bytes - 1];
  return header;
}

bool write_sized(int fd, const void* data, std::uint64_t size) {
  return send_fully(fd, &size, sizeof size) && send_fully(fd, data, size);
}

// The reason a source process gave for not starting, or a general one.
std::string refusal_of(int fd, char answer) {
  std::uint64_t size = 0;
  std::string reason(longest_reason, '\0');
  if (answer == refused_answer && read_fully(fd, &size, sizeof size) && size <= reason.size() &&
      read_fully(fd, reason.data(), size)) {
    reason.resize(size);
    return reason;
  }
  return "the source process ended at its start";
}

}  // namespace

bool source_channel::started() { return send_fully(fd_, &ready_answer, 1); }

bool source_channel::refused(const std::string& reason) {
  const std::string text = reason.substr(0, longest_reason);
  return send_fully(fd_, &refused_answer, 1) && write_sized(fd_, text.data(), text.size());
}

bool source_channel::next_request() {
  char request = 0;
  return read_fully(fd_, &request, 1) && request == next_message;
}

bool source_channel::send(const void* data, std::uint64_t size, std::uint32_t waiting) {
  char header[header_bytes];
  put_header(header, {size, waiting, bytes_follow});
  return send_fully(fd_, header, sizeof header) && send_fully(fd_, data, size);
}

bool source_channel::send(const message_file& file, std::uint32_t waiting) {
  char header[header_bytes];
  put_header(header, {file.size(), waiting, file_attached});
  return send_with_descriptor(fd_, header, sizeof header, file.fd());
}

// The source process is forked with the stop signals held back: the stop is
// the run's to act on, and the source process leaves when the run's side
// closes (or dies).
std::unique_ptr<source_process> source_process::start(const body& run,
                                                      std::uint64_t largest_message,
                                                      std::string& error) {
  helper_process helper;
  const auto source_body = [&run](int fd) {
    source_channel channel(fd);
    return run(channel);
  };
  if (!start_helper_process(source_body, helper_fork::stop_held, helper, error)) return nullptr;
  char answer = 0;
  if (!read_fully(helper.channel, &answer, 1) || answer != ready_answer) {
    error = refusal_of(helper.channel, answer);
    end_helper_process(helper);
    return nullptr;
  }
  return std::unique_ptr<source_process>(new source_process(helper, largest_message));
}

source_process::~source_process() { finish(); }

bool source_process::ask() {
  if (asked_) return true;
  if (helper_.channel < 0 || !send_fully(helper_.channel, &next_message, 1)) return false;
  asked_ = true;
  return true;
}

bool source_process::take(source_message& message) {
  asked_ = false;
  message.in_file = false;
  message.file.reset();
  message.bytes.clear();
  char bytes[header_bytes];
  int fd = -1;
  if (helper_.channel < 0 || !receive_with_descriptor(helper_.channel, bytes, sizeof bytes, fd))
    return false;
  const message_header header = get_header(bytes);
  message_file file(fd, header.size);
  waiting_ = header.waiting;
  if (header.size > largest_message_) return false;
  if (header.carrier == file_attached) {
    // A missing descriptor shows when the file is read, as that message's fault.
    message.in_file = true;
    message.file = std::move(file);
    return true;
  }
  if (header.carrier != bytes_follow || !file.empty()) return false;
  message.bytes.resize(static_cast<std::size_t>(header.size));
  return read_fully(helper_.channel, message.bytes.data(), message.bytes.size());
}

void source_process::finish() { end_helper_process(helper_); }

// The source process and the run's side of its channel.

#include "source_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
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

// Forks with the stop signals held back, so that the child never runs the
// run's handler: the stop is the run's to act on, and the source process
// leaves when the run's side closes (or dies).
pid_t fork_source() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, s);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &held, &old_mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return pid;
}

void wait_for(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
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

std::unique_ptr<source_process> source_process::start(const body& run,
                                                      std::uint64_t largest_message,
                                                      std::string& error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork_source();
  if (pid == 0) {
    close(ends[0]);
    source_channel channel(ends[1]);
    int status = 1;
    try {
      status = run(channel);
    } catch (...) {
      status = 1;
    }
    // _exit: buffers inherited from the run must never be flushed twice.
    _exit(status);
  }
  close(ends[1]);
  if (pid < 0) {
    error = std::strerror(errno);
    close(ends[0]);
    return nullptr;
  }
  char answer = 0;
  if (!read_fully(ends[0], &answer, 1) || answer != ready_answer) {
    error = refusal_of(ends[0], answer);
    close(ends[0]);
    wait_for(pid);
    return nullptr;
  }
  return std::unique_ptr<source_process>(new source_process(pid, ends[0], largest_message));
}

source_process::~source_process() { finish(); }

bool source_process::ask() {
  if (asked_) return true;
  if (channel_ < 0 || !send_fully(channel_, &next_message, 1)) return false;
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
  if (channel_ < 0 || !receive_with_descriptor(channel_, bytes, sizeof bytes, fd)) return false;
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
  return read_fully(channel_, message.bytes.data(), message.bytes.size());
}

void source_process::finish() {
  if (channel_ < 0) return;
  close(channel_);
  channel_ = -1;
  wait_for(pid_);
}

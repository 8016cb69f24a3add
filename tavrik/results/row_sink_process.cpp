// The sink process and the run's side of it. The process answers its start
// with one frame: 'y' and a note, or 'n' and the reason.

#include "row_sink_process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "whole_files/descriptor_io.h"

namespace {

constexpr char started = 'y';
constexpr char not_started = 'n';

bool write_framed(int fd, char kind, const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame(1, kind);
  frame.append(reinterpret_cast<const char*>(&length), sizeof length);
  frame += text;
  return send_fully(fd, frame.data(), frame.size());
}

// Polls `fds` without a time limit, across interruptions by signals.
void poll_forever(pollfd* fds, nfds_t count) {
  while (poll(fds, count, -1) < 0 && errno == EINTR) {
  }
}

int sink_process(int channel, const row_sink_process::body& run) {
  // An interrupt meant for the run leaves the run to end it.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  row_sink_channel own_end(channel);
  return run(own_end);
}

}  // namespace

void row_sink_channel::ready(const std::string& note) { write_framed(fd_, started, note); }

void row_sink_channel::failed(const std::string& reason) {
  write_framed(fd_, not_started, reason);
}

bool row_sink_channel::next(char& kind, std::string& text) {
  std::uint32_t length = 0;
  if (!fill(1 + sizeof length)) return false;
  kind = buffer_[start_];
  std::memcpy(&length, buffer_.data() + start_ + 1, sizeof length);
  start_ += 1 + sizeof length;
  if (!fill(length)) return false;
  text.assign(buffer_.data() + start_, length);
  start_ += length;
  return true;
}

void row_sink_channel::wait_until_closed(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd watched = {fd_, POLLIN, 0};
    // At most an hour at a time, so that a long wait fits poll's int.
    const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 3600000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return;  // closed (or anything else: no more waiting)
  }
}

// Reads until at least `wanted` unread bytes are buffered; false at the end
// of the stream or on an error.
bool row_sink_channel::fill(std::size_t wanted) {
  if (buffer_.size() - start_ >= wanted) return true;
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[65536];
  while (buffer_.size() < wanted) {
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

std::unique_ptr<row_sink_process> row_sink_process::start(const body& run, std::string& note,
                                                          std::string& error) {
  helper_process helper;
  const auto sink_body = [&run](int channel) { return sink_process(channel, run); };
  if (!start_helper_process(sink_body, helper_fork::plain, helper, error)) return nullptr;
  char answer = 0;
  std::string text;
  if (!row_sink_channel(helper.channel).next(answer, text) || answer != started) {
    error = answer == not_started ? text : "the process ended at its start";
    end_helper_process(helper);
    return nullptr;
  }
  note = text;
  return std::unique_ptr<row_sink_process>(new row_sink_process(helper));
}

row_sink_process::~row_sink_process() { finish(); }

bool row_sink_process::send(char kind, const std::string& text) {
  return helper_.channel >= 0 && write_framed(helper_.channel, kind, text);
}

void row_sink_process::wait_for_leave(int stop_fd) {
  if (helper_.channel < 0) return;
  // The process sends nothing after its start: the socket becomes readable
  // when it leaves.
  pollfd watched[2] = {{helper_.channel, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  poll_forever(watched, 2);
}

void row_sink_process::finish() { end_helper_process(helper_); }

// The publishing process and the run's side of it. Messages go over a local
// stream socket as a kind byte ('r' a row, 'e' the end), a 4-byte length and
// the text; the process answers the start with one status byte and, when
// binding failed, the reason.

#include "row_publisher.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "console/diagnostics.h"

namespace {

constexpr char row_message = 'r';
constexpr char end_message = 'e';
constexpr char bound = 'y';
constexpr char not_bound = 'n';

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool write_framed(int fd, char kind, const std::string& text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame(1, kind);
  frame.append(reinterpret_cast<const char*>(&length), sizeof length);
  frame += text;
  return write_all(fd, frame.data(), frame.size());
}

// Reads frames from a stream socket, many at a time.
class frame_reader {
 public:
  explicit frame_reader(int fd) : fd_(fd) {}

  bool next(char& kind, std::string& text) {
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

 private:
  // Reads until at least `wanted` unread bytes are buffered; false at the
  // end of the stream or on an error.
  bool fill(std::size_t wanted) {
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

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// Sends until the end message or until the run's side is gone; a message
// that cannot go at once (no room for a subscriber) is dropped for it.
void publish_loop(int channel, zmq::socket_t& socket) {
  frame_reader reader(channel);
  char kind = 0;
  std::string text;
  while (reader.next(kind, text)) {
    try {
      (void)socket.send(zmq::buffer(text), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
      // A message that cannot be sent is lost for its subscribers only.
    }
    if (kind == end_message) return;
  }
}

// The publishing process: binds, says whether it could, publishes, and
// leaves with _exit, so that nothing inherited from the run is flushed or
// destroyed twice.
[[noreturn]] void publishing_process(int channel, const std::string& endpoint) {
  // An interrupt meant for the run leaves the run to end it: the process
  // still sends the end message, and leaves when the run's side is gone.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  int status = 0;
  try {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pub);
    socket.set(zmq::sockopt::linger, row_publisher::linger_ms);
    try {
      socket.bind(endpoint);
    } catch (const zmq::error_t& e) {
      write_framed(channel, not_bound, e.what());
      _exit(1);
    }
    write_framed(channel, bound, "");
    publish_loop(channel, socket);
    socket.close();
    context.close();
  } catch (const zmq::error_t&) {
    status = 1;
  }
  _exit(status);
}

void wait_for(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<row_publisher> row_publisher::start(const std::string& endpoint,
                                                    std::string& error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    publishing_process(ends[1], endpoint);
  }
  close(ends[1]);
  if (pid < 0) {
    error = std::strerror(errno);
    close(ends[0]);
    return nullptr;
  }
  char answer = 0;
  std::string reason;
  if (!frame_reader(ends[0]).next(answer, reason) || answer != bound) {
    error = answer == not_bound ? reason : "the publishing process ended at its start";
    close(ends[0]);
    wait_for(pid);
    return nullptr;
  }
  return std::unique_ptr<row_publisher>(new row_publisher(pid, ends[0]));
}

row_publisher::~row_publisher() { finish(); }

bool row_publisher::send_message(char kind, const std::string& payload) {
  if (channel_ < 0 || lost_) return false;
  if (write_framed(channel_, kind, payload)) return true;
  lost_ = true;
  report_problem("--publish: the publishing process has ended; no more rows are published");
  return false;
}

void row_publisher::publish(const std::string& json_line) {
  std::string row = json_line;
  if (!row.empty() && row.back() == '\n') row.pop_back();
  ++images_;
  const nlohmann::json parsed = nlohmann::json::parse(row, nullptr, false);
  const std::string status =
      parsed.is_object() && parsed.contains("status") && parsed["status"].is_string()
          ? parsed["status"].get<std::string>()
          : "failed";
  if (status == "ok") {
    ++ok_;
  } else if (status == "unreadable") {
    ++unreadable_;
  } else if (status == "skipped") {
    ++skipped_;
  } else {
    ++failed_;
  }
  send_message(row_message, row);
}

void row_publisher::finish() {
  if (channel_ < 0) return;
  nlohmann::ordered_json end;
  end["end"] = true;
  end["images"] = images_;
  end["ok"] = ok_;
  end["unreadable"] = unreadable_;
  end["skipped"] = skipped_;
  end["failed"] = failed_;
  send_message(end_message, end.dump());
  close(channel_);
  channel_ = -1;
  wait_for(pid_);
}

// The receiving process and the run's side of it. Over a local stream
// socket the run sends one byte per message it wants; the process answers
// the start with one status byte (and, when the endpoint was refused, the
// reason as a length and its bytes), and each request with the message as
// an 8-byte length and its bytes.

#include "stream_receiver.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <zmq.hpp>

namespace {

constexpr char connected = 'y';
constexpr char refused = 'n';
constexpr char next_message = 'n';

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

bool read_all(int fd, void* data, std::size_t size) {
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

bool write_sized(int fd, const void* data, std::uint64_t size) {
  return write_all(fd, &size, sizeof size) && write_all(fd, data, size);
}

// Waits for a message on the socket; false when the run's side has closed
// the channel meanwhile (it asks for nothing while a message is due).
bool wait_for_message(zmq::socket_t& socket, int channel, zmq::message_t& message) {
  for (;;) {
    zmq::pollitem_t watched[] = {{socket.handle(), 0, ZMQ_POLLIN, 0},
                                 {nullptr, channel, ZMQ_POLLIN, 0}};
    zmq::poll(watched, 2, std::chrono::milliseconds(-1));
    if (watched[1].revents != 0) return false;
    if ((watched[0].revents & ZMQ_POLLIN) != 0 && socket.recv(message, zmq::recv_flags::dontwait)) {
      return true;
    }
  }
}

void receive_loop(int channel, zmq::socket_t& socket) {
  zmq::message_t message;
  char request = 0;
  while (read_all(channel, &request, 1) && request == next_message) {
    if (!wait_for_message(socket, channel, message)) return;
    if (!write_sized(channel, message.data(), message.size())) return;
  }
}

// The receiving process: connects, says whether it could, hands over what
// the run asks for, and leaves with _exit when the run's side is gone.
[[noreturn]] void receiving_process(int channel, const std::string& endpoint) {
  int status = 0;
  try {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pull);
    socket.set(zmq::sockopt::rcvhwm, stream_receiver::queued_messages);
    socket.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(stream_receiver::largest_message));
    socket.set(zmq::sockopt::linger, 0);
    try {
      socket.connect(endpoint);
    } catch (const zmq::error_t& e) {
      const std::string reason = e.what();
      write_all(channel, &refused, 1);
      write_sized(channel, reason.data(), reason.size());
      _exit(1);
    }
    write_all(channel, &connected, 1);
    receive_loop(channel, socket);
    socket.close();
    context.close();
  } catch (const zmq::error_t&) {
    status = 1;
  }
  _exit(status);
}

// Forks with the stop signals held back, so that the child never runs the
// run's handler: the stop is the run's to act on, and the receiving
// process leaves when the run's side closes (or dies).
pid_t fork_receiver() {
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

}  // namespace

std::unique_ptr<stream_receiver> stream_receiver::start(const std::string& endpoint,
                                                        std::string& error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork_receiver();
  if (pid == 0) {
    close(ends[0]);
    receiving_process(ends[1], endpoint);
  }
  close(ends[1]);
  if (pid < 0) {
    error = std::strerror(errno);
    close(ends[0]);
    return nullptr;
  }
  char answer = 0;
  if (!read_all(ends[0], &answer, 1) || answer != connected) {
    std::uint64_t size = 0;
    std::string reason(256, '\0');
    if (answer == refused && read_all(ends[0], &size, sizeof size) && size <= reason.size() &&
        read_all(ends[0], reason.data(), size)) {
      reason.resize(size);
    } else {
      reason = "the receiving process ended at its start";
    }
    error = reason;
    close(ends[0]);
    wait_for(pid);
    return nullptr;
  }
  return std::unique_ptr<stream_receiver>(new stream_receiver(pid, ends[0]));
}

stream_receiver::~stream_receiver() { finish(); }

bool stream_receiver::ask() {
  if (asked_) return true;
  if (channel_ < 0 || !write_all(channel_, &next_message, 1)) return false;
  asked_ = true;
  return true;
}

bool stream_receiver::take(std::string& bytes) {
  asked_ = false;
  std::uint64_t size = 0;
  if (channel_ < 0 || !read_all(channel_, &size, sizeof size) ||
      size > static_cast<std::uint64_t>(largest_message)) {
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  return read_all(channel_, bytes.data(), bytes.size());
}

void stream_receiver::finish() {
  if (channel_ < 0) return;
  close(channel_);
  channel_ = -1;
  wait_for(pid_);
}

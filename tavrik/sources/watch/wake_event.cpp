// The wake-up eventfd of a watch.

#include "wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

wake_event::wake_event() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

wake_event::~wake_event() {
  if (fd_ >= 0) close(fd_);
}

void wake_event::raise() const {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter (never reached) or a closed descriptor: the event is
  // raised already or nobody waits.
  [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool wake_event::raised() const {
  if (fd_ < 0) return false;
  pollfd probe{fd_, POLLIN, 0};
  return poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN) != 0;
}

// Descriptors passed over local sockets (SCM_RIGHTS).

#include "descriptor_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "whole_files/descriptor_io.h"

namespace {

// Room for the one descriptor a message carries, aligned as cmsghdr needs.
union descriptor_room {
  char bytes[CMSG_SPACE(sizeof(int))];
  cmsghdr align;
};

// Takes every descriptor a control message brought: the first is kept in
// `fd`, any other (none is ever sent) closed.
void take_descriptors(msghdr& message, int& fd) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the header too, so CMSG_LEN(0) comes off first: on 64-bit Linux a length of
    // 20 less 16 leaves 4 bytes, one descriptor.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t k = 0; k < count; ++k) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(c) + k * sizeof(int), sizeof received);
      if (fd < 0) {
        fd = received;
      } else {
        // A received descriptor is already open in this process, so dropping its number without a
        // close would leak it.
        close(received);
      }
    }
  }
}

}  // namespace

bool send_with_descriptor(int socket, const void* data, std::size_t size, int fd) {
  const char* bytes = static_cast<const char*>(data);
  // Over a stream socket a descriptor needs at least one byte to ride on, so with size 0 none is
  // sent, even when `fd` is valid.
  if (fd < 0 || size == 0) return send_fully(socket, bytes, size);
  descriptor_room room{};
  iovec part{const_cast<char*>(bytes), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = room.bytes;
  message.msg_controllen = sizeof room.bytes;
  cmsghdr* control = CMSG_FIRSTHDR(&message);
  control->cmsg_level = SOL_SOCKET;
  control->cmsg_type = SCM_RIGHTS;
  control->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(control), &fd, sizeof fd);
  ssize_t sent = -1;
  do {
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent <= 0) return false;
  // sendmsg may take only part of the bytes. The descriptor went with that part, so the rest
  // follows as plain bytes and the descriptor is not sent twice.
  return send_fully(socket, bytes + sent, size - static_cast<std::size_t>(sent));
}

bool receive_with_descriptor(int socket, void* data, std::size_t size, int& fd) {
  fd = -1;
  char* bytes = static_cast<char*>(data);
  if (size == 0) return true;
  descriptor_room room{};
  iovec part{bytes, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = room.bytes;
  message.msg_controllen = sizeof room.bytes;
  ssize_t got = -1;
  do {
    // The flag sets close-on-exec as the descriptor arrives, leaving no moment in which another
    // thread's fork and exec could inherit it.
    got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  take_descriptors(message, fd);
  // MSG_CTRUNC means control data did not fit the room and was cut, so the message counts as
  // failed and its remaining bytes are not read.
  const bool whole = (message.msg_flags & MSG_CTRUNC) == 0 &&
                     read_fully(socket, bytes + got, size - static_cast<std::size_t>(got));
  if (!whole && fd >= 0) {
    close(fd);
    fd = -1;
  }
  return whole;
}

// Whole reads and writes on a descriptor.

#include "descriptor_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Repeats `step` (a read, write or send of at most the bytes left) until
// every byte is through.
template <typename byte, typename transfer>
bool transfer_fully(byte* bytes, std::size_t size, transfer step) {
  while (size > 0) {
    const ssize_t done = step(bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

bool read_fully(int fd, void* data, std::size_t size) {
  return transfer_fully(static_cast<char*>(data), size,
                        [fd](char* bytes, std::size_t left) { return read(fd, bytes, left); });
}

bool write_fully(int fd, const void* data, std::size_t size) {
  return transfer_fully(static_cast<const char*>(data), size, [fd](const char* bytes,
                                                                   std::size_t left) {
    return write(fd, bytes, left);
  });
}

bool send_fully(int socket, const void* data, std::size_t size) {
  return transfer_fully(static_cast<const char*>(data), size,
                        [socket](const char* bytes, std::size_t left) {
                          return send(socket, bytes, left, MSG_NOSIGNAL);
                        });
}

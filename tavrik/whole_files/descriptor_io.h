#ifndef TAVRIK_WHOLE_FILES_DESCRIPTOR_IO_H_
#define TAVRIK_WHOLE_FILES_DESCRIPTOR_IO_H_

// Whole reads and writes on a descriptor: each goes on past short counts and
// interruptions until all `size` bytes are through, and fails on an error or
// an end of file before that.

#include <cstddef>

bool read_fully(int fd, void* data, std::size_t size);
bool write_fully(int fd, const void* data, std::size_t size);
// For sockets: a peer that has gone fails the send instead of raising SIGPIPE.
bool send_fully(int socket, const void* data, std::size_t size);

#endif  // TAVRIK_WHOLE_FILES_DESCRIPTOR_IO_H_

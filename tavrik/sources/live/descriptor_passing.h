#ifndef TAVRIK_SOURCES_LIVE_DESCRIPTOR_PASSING_H_
#define TAVRIK_SOURCES_LIVE_DESCRIPTOR_PASSING_H_

// Bytes with a descriptor attached, over a local stream socket: how a
// message's memory file goes from the receiving process to the run and on
// to a worker. A received descriptor is closed on exec.

#include <cstddef>

// Sends `size` bytes with `fd` attached to them (-1: none), without
// SIGPIPE; false when the other side is gone.
bool send_with_descriptor(int socket, const void* data, std::size_t size, int fd);

// Receives exactly `size` bytes and the descriptor attached to them (-1
// when none was); false when the other side is gone or the stream ended
// within them (a descriptor that came is then closed, not left open).
bool receive_with_descriptor(int socket, void* data, std::size_t size, int& fd);

#endif  // TAVRIK_SOURCES_LIVE_DESCRIPTOR_PASSING_H_

// The receiving process of a detector's stream.

#include "stream_receiving.h"

#include <malloc.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <utility>
#include <zmq.hpp>

#include "sources/live/stream_receiver.h"

namespace {

// A received message, held in a sealed memory file so that it reaches a
// worker without being copied again; kept as the library gave it only when
// no memory file can be made.
struct held_message {
  message_file file;
  zmq::message_t bytes;
};

held_message hold(zmq::message_t&& message) {
  held_message held;
  std::string error;
  held.file = message_file::hold(message.data(), message.size(), error);
  if (held.file.empty()) held.bytes = std::move(message);
  return held;
}

bool hand_over(source_channel& channel, const held_message& message, std::uint32_t waiting) {
  if (!message.file.empty()) return channel.send(message.file, waiting);
  return channel.send(message.bytes.data(), message.bytes.size(), waiting);
}

// Takes messages off the socket while fewer than `queued_messages` wait
// (beyond that they stay in the socket's short queue, then with the
// sender), and answers each request of the run with the oldest one and the
// count of those still waiting behind it.
void receive_loop(source_channel& channel, zmq::socket_t& socket) {
  std::deque<held_message> ready;
  bool asked = false;
  for (;;) {
    if (asked && !ready.empty()) {
      const auto waiting = static_cast<std::uint32_t>(ready.size() - 1);
      if (!hand_over(channel, ready.front(), waiting)) return;
      ready.pop_front();
      asked = false;
      continue;
    }
    const bool room = ready.size() < static_cast<std::size_t>(stream_receiver::queued_messages);
    zmq::pollitem_t watched[] = {{nullptr, channel.fd(), ZMQ_POLLIN, 0},
                                 {socket.handle(), 0, static_cast<short>(room ? ZMQ_POLLIN : 0), 0}};
    zmq::poll(watched, 2, std::chrono::milliseconds(-1));
    if (watched[0].revents != 0) {
      // A request, or the run's side closed (it asks for nothing while one is due).
      if (asked || !channel.next_request()) return;
      asked = true;
    }
    zmq::message_t message;
    if (room && (watched[1].revents & ZMQ_POLLIN) != 0 &&
        socket.recv(message, zmq::recv_flags::dontwait)) {
      ready.push_back(hold(std::move(message)));
    }
  }
}

// The library allocates every message it receives; without this, each one
// up to a frame's size is mapped afresh, or lands in a heap that is trimmed
// again once the queue empties, and every frame costs fresh pages. Freed
// messages stay in the heap instead, at most a queue's worth.
void keep_freed_messages() {
  constexpr int largest_heap_block = 32 << 20;  // the most the allocator takes
  mallopt(M_MMAP_THRESHOLD, largest_heap_block);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

}  // namespace

// Connects, says whether it could, and hands over what the run asks for.
int receive_stream(source_channel& channel, const std::string& endpoint) {
  keep_freed_messages();
  try {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pull);
    socket.set(zmq::sockopt::rcvhwm, stream_receiver::queued_messages);
    socket.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(stream_receiver::largest_message));
    socket.set(zmq::sockopt::linger, 0);
    try {
      socket.connect(endpoint);
    } catch (const zmq::error_t& e) {
      channel.refused(e.what());
      return 1;
    }
    channel.started();
    receive_loop(channel, socket);
    socket.close();
    context.close();
  } catch (const zmq::error_t&) {
    return 1;
  }
  return 0;
}

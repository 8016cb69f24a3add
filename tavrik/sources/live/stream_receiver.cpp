// The receiving process of a detector's stream.

#include "stream_receiver.h"

#include <chrono>
#include <cstdint>
#include <zmq.hpp>

namespace {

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

void receive_loop(source_channel& channel, zmq::socket_t& socket) {
  zmq::message_t message;
  while (channel.next_request()) {
    if (!wait_for_message(socket, channel.fd(), message)) return;
    if (!channel.send(message.data(), message.size())) return;
  }
}

// Connects, says whether it could, and hands over what the run asks for.
int receiving_process(source_channel& channel, const std::string& endpoint) {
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

}  // namespace

std::unique_ptr<source_process> stream_receiver::start(const std::string& endpoint,
                                                       std::string& error) {
  return source_process::start(
      [endpoint](source_channel& channel) { return receiving_process(channel, endpoint); },
      static_cast<std::uint64_t>(largest_message), error);
}

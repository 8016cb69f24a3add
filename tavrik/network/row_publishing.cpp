// The publishing process of --publish.

#include "row_publishing.h"

#include <zmq.hpp>

#include "results/row_publisher.h"

namespace {

// Sends until the end message or until the run's side is gone; a message
// that cannot go at once (no room for a subscriber) is dropped for it.
void publish_loop(row_sink_channel& channel, zmq::socket_t& socket) {
  char kind = 0;
  std::string text;
  while (channel.next(kind, text)) {
    try {
      (void)socket.send(zmq::buffer(text), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
      // A message that cannot be sent is lost for its subscribers only.
    }
    if (kind == row_sink_message::end) return;
  }
}

}  // namespace

// Binds, says whether it could, publishes; the end message still goes out
// after an interrupt, which the run handles.
int publish_rows(row_sink_channel& channel, const std::string& endpoint) {
  try {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pub);
    socket.set(zmq::sockopt::linger, row_publisher::linger_ms);
    try {
      socket.bind(endpoint);
    } catch (const zmq::error_t& e) {
      channel.failed(e.what());
      return 1;
    }
    channel.ready("");
    publish_loop(channel, socket);
    socket.close();
    context.close();
  } catch (const zmq::error_t&) {
    return 1;
  }
  return 0;
}

// The run's side of a detector's stream: it starts the receiving process
// (network/stream_receiving.h).

#include "stream_receiver.h"

#include <cstdint>

#include "network/network_module.h"

std::unique_ptr<source_process> stream_receiver::start(const std::string& endpoint,
                                                       std::string& error) {
  return source_process::start(
      [endpoint](source_channel& channel) {
        const network_module* network = network_module_for(channel);
        return network != nullptr ? network->receive_stream(channel, endpoint) : 1;
      },
      static_cast<std::uint64_t>(stream_receiver::largest_message), error);
}

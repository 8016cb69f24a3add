#ifndef TAVRIK_NETWORK_NETWORK_MODULE_H_
#define TAVRIK_NETWORK_NETWORK_MODULE_H_

// The network module: the parts of a live run that speak over the network
// (the receiver of a detector's stream and the publisher of rows, through
// ZeroMQ; the live page's server, through cpp-httplib), in a shared module
// of their own. Each is the body of a helper process, which loads the
// module when it starts; the run's own process, its workers and every run
// without --stream, --publish or --serve start without those libraries and
// the many they bring, a tenth of a one-frame run's time.

#include <string>

#include "programs/report/live/serve_address.h"
#include "results/row_sink_process.h"
#include "sources/live/source_process.h"

// The bodies of the helper processes, each returning the process's exit
// status.
struct network_module {
  // Receives the stream at `endpoint` and hands its messages to the run.
  int (*receive_stream)(source_channel& channel, const std::string& endpoint);
  // Publishes the run's rows at `endpoint`.
  int (*publish_rows)(row_sink_channel& channel, const std::string& endpoint);
  // Serves the live page over the run's rows at `address`, and for
  // `serve_after` seconds after the run.
  int (*serve_rows)(row_sink_channel& channel, const serve_address& address, int serve_after);
};

// The file name of the module, and the one function it exports.
constexpr const char* network_module_file = "libtavrik_network.so";
constexpr const char* network_module_entry = "tavrik_network_module";
extern "C" const network_module* tavrik_network_module();

// The module, loaded by this process on first use; null with `why` set
// when it cannot be loaded.
const network_module* load_network_module(std::string& why);

// The module for the body of a helper process; when it cannot be loaded,
// the helper tells the run why (its start fails with that reason) and
// gets null.
inline const network_module* network_module_for(row_sink_channel& channel) {
  std::string why;
  const network_module* network = load_network_module(why);
  if (network == nullptr) channel.failed(why);
  return network;
}

inline const network_module* network_module_for(source_channel& channel) {
  std::string why;
  const network_module* network = load_network_module(why);
  if (network == nullptr) channel.refused(why);
  return network;
}

#endif  // TAVRIK_NETWORK_NETWORK_MODULE_H_

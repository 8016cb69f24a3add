// The network module's one exported function.

#include "network_module.h"
#include "row_publishing.h"
#include "row_serving.h"
#include "stream_receiving.h"

// Hands out the helper bodies as one static table, in the field order of network_module, valid
// after the return.
extern "C" __attribute__((visibility("default"))) const network_module* tavrik_network_module() {
  static const network_module functions = {receive_stream, publish_rows, serve_rows};
  return &functions;
}

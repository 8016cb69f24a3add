#ifndef TAVRIK_NETWORK_STREAM_RECEIVING_H_
#define TAVRIK_NETWORK_STREAM_RECEIVING_H_

// The receiving process of a detector's stream (see
// sources/live/stream_receiver.h): connects a ZeroMQ PULL socket to the
// detector's endpoint, says whether it could, and hands the run one
// message for each of its requests.

#include <string>

#include "sources/live/source_process.h"

int receive_stream(source_channel& channel, const std::string& endpoint);

#endif  // TAVRIK_NETWORK_STREAM_RECEIVING_H_

#ifndef TAVRIK_SOURCES_LIVE_STREAM_RECEIVER_H_
#define TAVRIK_SOURCES_LIVE_STREAM_RECEIVER_H_

// The messages of a detector's stream (--stream), received on a ZeroMQ PULL
// socket connected to the detector's endpoint, in a source process of its
// own: the run's process never creates a ZeroMQ context, whose threads
// would make every later fork unsafe. The receiving process holds a few
// messages at most, and the socket's receive queue a few more, so a run
// that falls behind leaves the frames with the sender instead of holding
// them in memory or dropping them.

#include <memory>
#include <string>

#include "source_process.h"

namespace stream_receiver {

// Messages the socket's receive queue holds at most, and the receiving
// process besides; the largest message the ZeroMQ library accepts (bigger
// ones end the sender's connection).
constexpr int queued_messages = 4;
constexpr long long largest_message = (1LL << 28) + (16LL << 20);

// Starts the receiving process connected to `endpoint`; null with `error`
// set when the process cannot start or the endpoint is not one.
std::unique_ptr<source_process> start(const std::string& endpoint, std::string& error);

}  // namespace stream_receiver

#endif  // TAVRIK_SOURCES_LIVE_STREAM_RECEIVER_H_

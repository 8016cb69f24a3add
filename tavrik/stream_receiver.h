#ifndef TAVRIK_STREAM_RECEIVER_H_
#define TAVRIK_STREAM_RECEIVER_H_

// The messages of a detector's stream (--stream), received on a ZeroMQ PULL
// socket connected to the detector's endpoint.
//
// The socket lives in a receiving process of its own, forked before the
// worker processes: this process never creates a ZeroMQ context (whose
// threads would make every later fork unsafe). The run asks for one message
// at a time and the receiving process takes one from the socket only then,
// so a run that falls behind leaves the frames with the sender (the
// socket's receive queue holds a few frames only) instead of holding them
// in memory or dropping them.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

class stream_receiver {
 public:
  // Messages the receive queue holds at most, and the largest message the
  // ZeroMQ library accepts (bigger ones end the sender's connection).
  static constexpr int queued_messages = 4;
  static constexpr long long largest_message = (1LL << 28) + (16LL << 20);

  // Starts the receiving process and connects to `endpoint`; null with
  // `error` set when the process cannot start or the endpoint is not one.
  static std::unique_ptr<stream_receiver> start(const std::string& endpoint, std::string& error);

  ~stream_receiver();
  stream_receiver(const stream_receiver&) = delete;
  stream_receiver& operator=(const stream_receiver&) = delete;

  // Asks for the next message, unless one is asked for already.
  bool ask();
  bool asked() const { return asked_; }
  // Readable when the message asked for has come: poll it.
  int fd() const { return channel_; }
  // Reads the message asked for into `bytes` (its buffer reused); false
  // when the receiving process has gone.
  bool take(std::string& bytes);
  // Ends the receiving process and waits for it.
  void finish();

 private:
  stream_receiver(pid_t pid, int channel) : pid_(pid), channel_(channel) {}

  pid_t pid_;
  int channel_;  // local socket to the receiving process; -1 once finished
  bool asked_ = false;
};

#endif  // TAVRIK_STREAM_RECEIVER_H_

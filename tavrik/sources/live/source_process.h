#ifndef TAVRIK_SOURCES_LIVE_SOURCE_PROCESS_H_
#define TAVRIK_SOURCES_LIVE_SOURCE_PROCESS_H_

// A live source in a process of its own (a detector stream's receiver, a
// watched folder), forked before the worker processes, so that the run's own
// process never holds a library's threads or parses a file a library may
// choke on. The run asks for one message at a time; the source process
// produces the next one only then (or keeps it), so that a run that falls
// behind leaves frames with their sender.
//
// Over a local stream socket the run sends one byte per message it wants;
// the process answers its start with one status byte (and, when it could
// not start, the reason as a length and its bytes), and each request with
// a message as an 8-byte length, a 4-byte count of the messages the source
// process holds ready besides it, and a byte that says how it comes: its
// bytes follow, or its sealed memory file is attached to the header, so
// that a large message is never copied through the socket.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "message_file.h"
#include "run/stop/helper_process.h"

// A message taken from the source process.
struct source_message {
  bool in_file = false;  // it came as a memory file (`file`; empty when its descriptor was lost)
  message_file file;
  std::string bytes;  // otherwise its bytes (the buffer reused)
};

// The source process' side of the channel.
class source_channel {
 public:
  explicit source_channel(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // Says the source is ready, or why it cannot start.
  bool started();
  bool refused(const std::string& reason);
  // Waits for the run's next request; false when the run's side is gone.
  bool next_request();
  // Sends a message the run asked for, and how many more are ready to go;
  // false when the run's side is gone.
  bool send(const void* data, std::uint64_t size, std::uint32_t waiting);
  // Sends a message held in a memory file: its descriptor, not its bytes.
  bool send(const message_file& file, std::uint32_t waiting);

 private:
  int fd_;
};

class source_process {
 public:
  // The body of the source process: it calls started() or refused() first,
  // then answers requests until next_request() is false, and returns its
  // exit status.
  using body = std::function<int(source_channel& channel)>;

  // Starts the process; null with `error` set when it cannot start or its
  // body refused (the body's reason).
  static std::unique_ptr<source_process> start(const body& run, std::uint64_t largest_message,
                                               std::string& error);

  ~source_process();
  source_process(const source_process&) = delete;
  source_process& operator=(const source_process&) = delete;

  // Asks for the next message, unless one is asked for already; false when
  // the source process is gone.
  bool ask();
  bool asked() const { return asked_; }
  // Readable when the message asked for has come: poll it.
  int fd() const { return helper_.channel; }
  // Takes the message asked for into `message` (the memory file it came
  // in, or its bytes); false when the source process has gone.
  bool take(source_message& message);
  // The messages the source process held ready besides the one taken last.
  std::uint32_t waiting() const { return waiting_; }
  // Ends the source process and waits for it.
  void finish();

 private:
  source_process(const helper_process& helper, std::uint64_t largest_message)
      : helper_(helper), largest_message_(largest_message) {}

  helper_process helper_;  // its channel is -1 once finished
  std::uint64_t largest_message_;
  bool asked_ = false;
  std::uint32_t waiting_ = 0;
};

#endif  // TAVRIK_SOURCES_LIVE_SOURCE_PROCESS_H_

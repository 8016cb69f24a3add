#ifndef TAVRIK_ROW_SINK_PROCESS_H_
#define TAVRIK_ROW_SINK_PROCESS_H_

// A process of its own that takes the run's result rows as they are written:
// the publishing process of --publish and the serving process of --serve.
// It is forked before any worker, and everything with threads or network
// sockets lives in it alone, so that the run's own process can fork workers
// (and their replacements) at any time. The run hands it messages over a
// local stream socket: a kind byte, a 4-byte length and the text.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "run/stop/helper_process.h"

// The kinds of the run's messages to a sink process: a row, and the end of
// the run.
namespace row_sink_message {
constexpr char row = 'r';
constexpr char end = 'e';
}  // namespace row_sink_message

// The sink process's end of the local socket.
class row_sink_channel {
 public:
  explicit row_sink_channel(int fd) : fd_(fd) {}

  // Tells the run the sink has started; `note` goes to it (e.g. an address).
  void ready(const std::string& note);
  // Tells the run the sink cannot start, and why.
  void failed(const std::string& reason);
  // The next message; false once the run's side is gone.
  bool next(char& kind, std::string& text);
  // Waits up to `seconds`, or less when the run's side closes the socket.
  void wait_until_closed(int seconds);

 private:
  bool fill(std::size_t wanted);

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

class row_sink_process {
 public:
  // What the sink process does: it says ready() or failed() first, then
  // takes messages; its return value is the process's exit status.
  using body = std::function<int(row_sink_channel&)>;

  // Forks the sink process, which ignores the interrupting signals (the run
  // ends it) and leaves with _exit. Null with `error` set when it cannot
  // start or says failed; otherwise `note` is what it said with ready().
  static std::unique_ptr<row_sink_process> start(const body& run, std::string& note,
                                                 std::string& error);

  ~row_sink_process();
  row_sink_process(const row_sink_process&) = delete;
  row_sink_process& operator=(const row_sink_process&) = delete;

  // Sends one message; false when the sink process is gone.
  bool send(char kind, const std::string& text);
  // Waits for the sink process to leave on its own, or until `stop_fd`
  // becomes readable (a stop of the run asked for; -1: none).
  void wait_for_leave(int stop_fd);
  // Closes the socket, which ends the process when it waits for messages,
  // and waits for it to leave; safe to call twice.
  void finish();

 private:
  explicit row_sink_process(const helper_process& helper) : helper_(helper) {}

  helper_process helper_;  // its channel is -1 once finished
};

#endif  // TAVRIK_ROW_SINK_PROCESS_H_

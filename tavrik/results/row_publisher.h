#ifndef TAVRIK_ROW_PUBLISHER_H_
#define TAVRIK_ROW_PUBLISHER_H_

// Result rows published on a ZeroMQ PUB socket as they are written, each as
// one single-part message, and a last message {"end": true, ...} with the
// run's counts.
//
// The socket lives in a publishing process of its own (row_sink_process.h),
// forked when the publisher starts: this process never creates a ZeroMQ
// context, so it can fork worker processes at any time. The publishing
// process sends without
// waiting: a slow or stalled subscriber loses messages at the socket's
// high-water mark and never holds up the run; at the end it gets a finite
// linger before the process leaves anyway.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "row_sink_process.h"

class row_publisher {
 public:
  // How long, in milliseconds, the last messages may wait for slow
  // subscribers when the run ends.
  static constexpr int linger_ms = 1500;

  // Starts the publishing process and binds `endpoint` (e.g. tcp://*:5557);
  // null with `error` set when the process cannot start or the endpoint
  // cannot be bound.
  static std::unique_ptr<row_publisher> start(const std::string& endpoint, std::string& error);

  ~row_publisher();
  row_publisher(const row_publisher&) = delete;
  row_publisher& operator=(const row_publisher&) = delete;

  // Publishes one result row (its line feed, if any, is left out) and counts
  // it by its status.
  void publish(const std::string& json_line);
  // Publishes the end message and waits for the publishing process to leave.
  void finish();

 private:
  explicit row_publisher(std::unique_ptr<row_sink_process> process)
      : process_(std::move(process)) {}
  bool send_message(char kind, const std::string& payload);

  std::unique_ptr<row_sink_process> process_;
  bool finished_ = false;
  bool lost_ = false;
  std::size_t images_ = 0;
  std::size_t ok_ = 0;
  std::size_t unreadable_ = 0;
  std::size_t skipped_ = 0;
  std::size_t failed_ = 0;
};

#endif  // TAVRIK_ROW_PUBLISHER_H_

#ifndef TAVRIK_WORKER_MESSAGES_H_
#define TAVRIK_WORKER_MESSAGES_H_

// The messages between the run and its worker processes: a task, over a
// local socket, carries its item itself (the items of a live run are not
// known when the workers start), and for a stream the message, as the
// descriptor of its memory file (attached to the task) or as its bytes; a
// result, over a pipe, is the item's report. Each is written in one piece,
// so that the reader is woken once.

#include <cstdint>
#include <string>

#include "results/item_report.h"
#include "sources/live/message_file.h"
#include "sources/work_list.h"

// What a worker is handed.
struct worker_task {
  enum class kind : char {
    item = 'i',          // screen `item`
    stream_start = 's',  // keep the series of the start message in `bytes`
    stream_image = 'm',  // screen the message in `bytes`, named as `item`
  };
  kind what = kind::item;
  work_item item;
  std::uint64_t index = 0;  // the row's index
  std::int64_t total = -1;  // the row's total; -1: none (a live run)
  std::string bytes;  // a message's bytes, unless it is in `file`
  bool in_file = false;
  message_file file;  // the stream message in its memory file (when in_file)
};

// Each returns false when the channel broke (the other process is gone) or,
// for reading, ended before a whole message. A task's memory file stays
// with the sender too (it closes its own descriptor).
bool send_task(int fd, const worker_task& task);
bool receive_task(int fd, worker_task& task);
bool send_report(int fd, const item_report& report);
bool receive_report(int fd, item_report& report);
// The frame count of a stack, or -1 with the reason it cannot be opened.
bool send_frame_count(int fd, int count, const std::string& error);
bool receive_frame_count(int fd, int& count, std::string& error);

#endif  // TAVRIK_WORKER_MESSAGES_H_

#ifndef TAVRIK_WORKER_MESSAGES_H_
#define TAVRIK_WORKER_MESSAGES_H_

// The messages between the run and its worker processes, over pipes: a task
// is the position of an item; a result is the item's report.

#include <cstdint>
#include <string>

#include "results/item_report.h"

// Each returns false when the pipe broke (the other process is gone) or, for
// reading, ended before a whole message.
bool send_task(int fd, std::uint64_t position);
bool receive_task(int fd, std::uint64_t& position);
bool send_report(int fd, const item_report& report);
bool receive_report(int fd, item_report& report);
// The frame count of a stack, or -1 with the reason it cannot be opened.
bool send_frame_count(int fd, int count, const std::string& error);
bool receive_frame_count(int fd, int& count, std::string& error);

#endif  // TAVRIK_WORKER_MESSAGES_H_

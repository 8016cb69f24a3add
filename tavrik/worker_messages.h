#ifndef TAVRIK_WORKER_MESSAGES_H_
#define TAVRIK_WORKER_MESSAGES_H_

// The messages between the run and its worker processes, over pipes: a task
// is the position of an item; a result is the item's report.

#include <cstdint>

#include "item_report.h"

// Each returns false when the pipe broke (the other process is gone) or, for
// reading, ended before a whole message.
bool send_task(int fd, std::uint64_t position);
bool receive_task(int fd, std::uint64_t& position);
bool send_report(int fd, const item_report& report);
bool receive_report(int fd, item_report& report);

#endif  // TAVRIK_WORKER_MESSAGES_H_

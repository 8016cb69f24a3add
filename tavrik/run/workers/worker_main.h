#ifndef TAVRIK_WORKER_MAIN_H_
#define TAVRIK_WORKER_MAIN_H_

// What a worker process does: it takes tasks from `task_fd` one at a time,
// screens each (an item of the work list or a frame of a stream) with its
// console block and problems caught in texts, and sends the item's report
// to `result_fd`, until the task pipe closes.

#include "cli/userdata.h"
#include "vazevedi/diffimage.h"

[[noreturn]] void worker_main(Kelvo::diffimage& analysis, const userdata& settings, int task_fd,
                              int result_fd);

#endif  // TAVRIK_WORKER_MAIN_H_

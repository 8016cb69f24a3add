#ifndef TAVRIK_WORKER_POOL_H_
#define TAVRIK_WORKER_POOL_H_

// The worker processes of a run, from the run's side: each is handed one
// task at a time (the item itself, so that the items of a live run need not
// be known when the workers start) and sends back the item's report. A
// worker that dies on an item, or is not done within the frame timeout, is
// ended and replaced; the item is reported as failed, naming why.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "cli/userdata.h"
#include "results/item_report.h"
#include "vazevedi/diffimage.h"
#include "worker_messages.h"

class worker_pool {
 public:
  // A finished report and the tag its task was handed with.
  using finished_report = std::pair<long, item_report>;

  worker_pool(Kelvo::diffimage& analysis, const userdata& settings, int workers);
  ~worker_pool() { stop(); }
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Restarts workers that are gone (or were never started); true when any
  // runs.
  bool any_running();
  // The number of an idle worker, or -1 when all are busy.
  int idle_worker() const;
  bool any_busy() const;
  // Hands `task` to idle worker `worker`; its report comes back with `tag`.
  // When `series` is past the last series this worker was given, the start
  // message `start` goes to it first, so that it knows the series. False
  // when the worker was gone and no replacement could be started.
  bool hand(int worker, const worker_task& task, long tag, const std::string* start = nullptr,
            long series = 0);
  // Waits until reports come (appended to `done`), a stop is asked for, a
  // worker's frame time runs out (its item is reported failed), `extra_fd`
  // (when not -1) becomes readable, or `timeout_ms` passes (-1: no limit).
  // True when `extra_fd` is readable.
  bool wait(std::vector<finished_report>& done, int extra_fd, int timeout_ms);
  // Idle workers end when their task pipe closes; on a stop, busy ones are
  // killed and their items abandoned.
  void stop();

  // The report of an item no worker screened, for `how` (e.g. "timed out").
  item_report lost_report(const worker_task& task, const std::string& how) const;

 private:
  struct worker_process {
    pid_t pid = -1;
    int task_fd = -1;    // tasks go here
    int result_fd = -1;  // reports come from here
    long tag = -1;       // the tag of the task in hand; -1 when idle
    worker_task task;    // the task in hand, less its bytes
    long series = 0;     // the last stream series it was given the start of
    std::chrono::steady_clock::time_point deadline;
  };

  bool start_worker(worker_process& worker);
  std::string end_of_worker(worker_process& worker);
  bool send_to(worker_process& worker, const worker_task& task, const std::string* start,
               long series);
  void end_overdue(std::vector<finished_report>& done);
  int poll_timeout(int timeout_ms) const;

  Kelvo::diffimage& analysis_;
  const userdata& settings_;
  std::vector<worker_process> workers_;
};

#endif  // TAVRIK_WORKER_POOL_H_

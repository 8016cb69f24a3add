// The pool of worker processes, from the run's side.

#include "worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <optional>

#include "process_end.h"
#include "results/outcome.h"
#include "run/stop/helper_process.h"
#include "run/stop/run_stop.h"
#include "sources/live/message_file.h"
#include "whole_files/temp_registry.h"
#include "worker_main.h"

namespace {

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Sends a task without SIGPIPE: a worker gone while idle shows as a failed
// send, and the signal, held back meanwhile, is taken off again so that
// only a closed standard output stops the run.
bool send_task_quietly(int fd, const worker_task& task) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &pipe_signal, &old_mask);
  const bool sent = send_task(fd, task);
  if (!sent) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return sent;
}

std::optional<std::size_t> total_of(const worker_task& task) {
  if (task.total < 0) return std::nullopt;
  return static_cast<std::size_t>(task.total);
}

}  // namespace

// The workers' temporary files go into a table this process shares with
// them, so that a stop removes those of a worker it kills.
worker_pool::worker_pool(Kelvo::diffimage& analysis, const userdata& settings, int workers)
    : analysis_(analysis), settings_(settings), workers_(static_cast<std::size_t>(workers)) {
  temp_registry::share_with_children();
}

// Tasks go over a local socket, which can carry a message's memory file;
// reports come back over a pipe.
bool worker_pool::start_worker(worker_process& worker) {
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) return false;
  const auto worker_body = [this, &result](int task_fd) -> int {
    close(result[0]);
    // Another worker's task pipe held open here would hide its end from it.
    for (worker_process& other : workers_) {
      close_fd(other.task_fd);
      close_fd(other.result_fd);
    }
    // Nor does it hold a message the run has in hand for another worker.
    close_inherited_message_files();
    worker_main(analysis_, settings_, task_fd, result[1]);
  };
  helper_process helper;
  std::string error;
  const bool started = start_helper_process(worker_body, helper_fork::stop_held, helper, error);
  close(result[1]);
  if (!started) {
    close(result[0]);
    return false;
  }
  run_stop::add_worker(helper.pid);
  worker.pid = helper.pid;
  worker.task_fd = helper.channel;
  worker.result_fd = result[0];
  worker.tag = -1;
  worker.series = 0;
  return true;
}

// How a worker that sent no report ended, after waiting for it; any
// temporary file it left goes too.
std::string worker_pool::end_of_worker(worker_process& worker) {
  close_fd(worker.task_fd);
  close_fd(worker.result_fd);
  const std::string how = wait_for_end(worker.pid, "worker process");
  run_stop::drop_worker(worker.pid);
  temp_registry::remove_of(worker.pid);
  worker.pid = -1;
  return how;
}

bool worker_pool::any_running() {
  bool running = false;
  for (worker_process& worker : workers_) {
    if (worker.pid < 0) start_worker(worker);
    running = running || worker.pid > 0;
  }
  return running;
}

int worker_pool::idle_worker() const {
  for (std::size_t w = 0; w < workers_.size(); ++w) {
    if (workers_[w].pid > 0 && workers_[w].tag < 0) return static_cast<int>(w);
  }
  return -1;
}

bool worker_pool::any_busy() const {
  for (const worker_process& worker : workers_) {
    if (worker.tag >= 0) return true;
  }
  return false;
}

// Sends the start of the worker's series when it lacks it, then the task;
// a worker gone while idle is replaced and both go to its replacement (a
// failure to send them again shows as a closed pipe at the next wait).
bool worker_pool::send_to(worker_process& worker, const worker_task& task, const std::string* start,
                          long series) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      end_of_worker(worker);
      if (!start_worker(worker)) return false;
    }
    bool sent = true;
    if (start != nullptr && series > worker.series) {
      worker_task start_task;
      start_task.what = worker_task::kind::stream_start;
      start_task.bytes = *start;
      sent = send_task_quietly(worker.task_fd, start_task);
      if (sent) worker.series = series;
    }
    if (sent && send_task_quietly(worker.task_fd, task)) return true;
  }
  return false;
}

bool worker_pool::hand(int w, const worker_task& task, long tag, const std::string* start,
                       long series) {
  worker_process& worker = workers_[static_cast<std::size_t>(w)];
  if (!send_to(worker, task, start, series) && worker.pid < 0) return false;
  worker.tag = tag;
  worker.task.what = task.what;  // all but the bytes, for a report of its loss
  worker.task.item = task.item;
  worker.task.index = task.index;
  worker.task.total = task.total;
  const double timeout = settings_.frame_timeout > 0 ? settings_.frame_timeout : 1e9;
  worker.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(timeout));
  return true;
}

item_report worker_pool::lost_report(const worker_task& task, const std::string& how) const {
  item_outcome outcome;
  outcome.status = item_status::failed;
  outcome.message = how;
  item_report report = report_of(task.item, task.index, total_of(task), outcome);
  report.console = "\nProcessing image file " + task.item.display_name() + " ......\n";
  const std::string problem = "tavrik: " + task.item.display_name() + ": " + how + "\n";
  if (settings_.json_file == "-") {
    report.console += problem;
  } else {
    report.problems = problem;
  }
  return report;
}

// Busy workers past their frame time are killed and replaced; their items
// fail as timed out.
void worker_pool::end_overdue(std::vector<finished_report>& done) {
  const auto now = std::chrono::steady_clock::now();
  for (worker_process& worker : workers_) {
    if (worker.tag < 0 || worker.pid <= 0 || now < worker.deadline) continue;
    kill(worker.pid, SIGKILL);
    end_of_worker(worker);
    done.emplace_back(worker.tag, lost_report(worker.task, "timed out"));
    worker.tag = -1;
    start_worker(worker);
  }
}

// The poll's timeout: the caller's, shortened to the nearest frame deadline.
int worker_pool::poll_timeout(int timeout_ms) const {
  long long wait_ms = timeout_ms;
  const auto now = std::chrono::steady_clock::now();
  for (const worker_process& worker : workers_) {
    if (worker.tag < 0) continue;
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(worker.deadline - now).count() + 1;
    const long long bounded = left < 0 ? 0 : left;
    if (wait_ms < 0 || bounded < wait_ms) wait_ms = bounded;
  }
  return wait_ms > 1000000000LL ? 1000000000 : static_cast<int>(wait_ms);
}

bool worker_pool::wait(std::vector<finished_report>& done, int extra_fd, int timeout_ms) {
  std::vector<pollfd> watched;
  std::vector<worker_process*> owners;
  for (worker_process& worker : workers_) {
    if (worker.tag < 0) continue;
    watched.push_back(pollfd{worker.result_fd, POLLIN, 0});
    owners.push_back(&worker);
  }
  const std::size_t reports = watched.size();
  if (reports == 0 && extra_fd < 0 && timeout_ms < 0) return false;
  watched.push_back(pollfd{run_stop::wake_fd(), POLLIN, 0});
  if (extra_fd >= 0) watched.push_back(pollfd{extra_fd, POLLIN, 0});
  if (poll(watched.data(), watched.size(), poll_timeout(timeout_ms)) < 0) return false;
  if (run_stop::requested()) return false;  // a worker that died of the stop is no failure
  for (std::size_t i = 0; i < reports; ++i) {
    if (watched[i].revents == 0) continue;
    worker_process& worker = *owners[i];
    item_report report;
    if (receive_report(worker.result_fd, report)) {
      done.emplace_back(worker.tag, std::move(report));
    } else {
      done.emplace_back(worker.tag, lost_report(worker.task, end_of_worker(worker)));
      start_worker(worker);
    }
    worker.tag = -1;
  }
  end_overdue(done);
  return extra_fd >= 0 && watched.back().revents != 0;
}

void worker_pool::stop() {
  for (worker_process& worker : workers_) {
    if (run_stop::requested() && worker.tag >= 0 && worker.pid > 0) kill(worker.pid, SIGKILL);
    close_fd(worker.task_fd);
  }
  for (worker_process& worker : workers_) {
    close_fd(worker.result_fd);
    if (worker.pid <= 0) continue;
    wait_for_end(worker.pid, "worker process");
    run_stop::drop_worker(worker.pid);
    temp_registry::remove_of(worker.pid);
    worker.pid = -1;
    worker.tag = -1;
  }
}


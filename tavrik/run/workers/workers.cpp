// The item loop in this process, and the pool of worker processes.

#include "workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "sources/item_reader.h"
#include "results/item_report.h"
#include "results/outcome.h"
#include "process_end.h"
#include "run/image/run_image.h"
#include "run/stop/run_stop.h"
#include "whole_files/temp_registry.h"
#include "worker_messages.h"

namespace {

// Test hook: a worker aborts when it is handed the item of this name (the
// file's base name, or the display name of a frame), as a crashing library
// would.
const char* const abort_on_variable = "TAVRIK_TEST_ABORT_ON";

struct worker_process {
  pid_t pid = -1;
  int task_fd = -1;    // this process writes positions here
  int result_fd = -1;  // and reads reports here
  long busy = -1;      // index into the run's positions, -1 when idle
};

// What the worker processes share: the run and its items.
struct pool_context {
  const std::vector<work_item>& items;
  const std::vector<std::size_t>& positions;
  Kelvo::diffimage& analysis;
  const userdata& settings;
  std::vector<worker_process>& workers;
};

void abort_when_asked(const work_item& item) {
  const char* name = std::getenv(abort_on_variable);
  if (name == nullptr || name[0] == '\0') return;
  if (base_name(item.display_name()) != name && base_name(item.file) != name) return;
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a test leaves no core file behind
  std::abort();
}

// Analyses one item with its console block and problems caught in texts.
// With the console on standard error (--json -) both share one text, so
// that their lines keep the order one process gives them.
item_report analyse_captured(const pool_context& run, std::size_t position, item_reader& source) {
  std::ostringstream console;
  std::ostringstream problems;
  const bool one_stream = run.settings.json_file == "-";
  std::streambuf* old_out = std::cout.rdbuf(console.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(one_stream ? console.rdbuf() : problems.rdbuf());
  const work_item& item = run.items[position];
  abort_when_asked(item);
  const item_outcome outcome = run_image(item, run.analysis, run.settings, source);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  item_report report = report_of(item, position, run.items.size(), outcome);
  report.console = console.str();
  report.problems = problems.str();
  return report;
}

[[noreturn]] void worker_main(const pool_context& run, int task_fd, int result_fd) {
  item_reader source;
  std::uint64_t position = 0;
  while (receive_task(task_fd, position) && position < run.items.size()) {
    if (!send_report(result_fd, analyse_captured(run, position, source))) break;
  }
  // _exit: buffers inherited from the parent must never be flushed twice.
  _exit(0);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool start_worker(const pool_context& run, worker_process& worker) {
  int task[2];
  int result[2];
  if (pipe2(task, O_CLOEXEC) != 0) return false;
  if (pipe2(result, O_CLOEXEC) != 0) {
    close(task[0]);
    close(task[1]);
    return false;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = run_stop::fork_worker();
  if (pid == 0) {
    close(task[1]);
    close(result[0]);
    // Another worker's task pipe held open here would hide its end from it.
    for (worker_process& other : run.workers) {
      close_fd(other.task_fd);
      close_fd(other.result_fd);
    }
    worker_main(run, task[0], result[1]);
  }
  close(task[0]);
  close(result[1]);
  if (pid < 0) {
    close(task[1]);
    close(result[0]);
    return false;
  }
  run_stop::add_worker(pid);
  worker.pid = pid;
  worker.task_fd = task[1];
  worker.result_fd = result[0];
  worker.busy = -1;
  return true;
}

// The worker is gone and waited for: any temporary file it left goes too.
void forget_worker(worker_process& worker) {
  run_stop::drop_worker(worker.pid);
  temp_registry::remove_of(worker.pid);
  worker.pid = -1;
}

// How a worker that sent no report ended, after waiting for it.
std::string end_of_worker(worker_process& worker) {
  close_fd(worker.task_fd);
  close_fd(worker.result_fd);
  const std::string how = wait_for_end(worker.pid, "worker process");
  forget_worker(worker);
  return how;
}

// Sends a task without SIGPIPE: a worker gone while idle shows as a failed
// send, and the signal, held back meanwhile, is taken off again so that
// only a closed standard output stops the run.
bool send_task_quietly(int fd, std::size_t position) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &pipe_signal, &old_mask);
  const bool sent = send_task(fd, position);
  if (!sent) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return sent;
}

// The report of an item whose worker died on it.
item_report report_of_lost_item(const pool_context& run, std::size_t position,
                                const std::string& how) {
  const work_item& item = run.items[position];
  item_outcome outcome;
  outcome.status = item_status::failed;
  outcome.message = how;
  item_report report = report_of(item, position, run.items.size(), outcome);
  report.console = "\nProcessing image file " + item.display_name() + " ......\n";
  const std::string problem = "tavrik: " + item.display_name() + ": " + how + "\n";
  if (run.settings.json_file == "-") {
    report.console += problem;
  } else {
    report.problems = problem;
  }
  return report;
}

// Waits for the busy workers and collects what the first ready ones send.
void collect_reports(const pool_context& run, std::map<std::size_t, item_report>& finished) {
  std::vector<pollfd> watched;
  std::vector<worker_process*> owners;
  for (worker_process& worker : run.workers) {
    if (worker.busy < 0) continue;
    watched.push_back(pollfd{worker.result_fd, POLLIN, 0});
    owners.push_back(&worker);
  }
  if (watched.empty()) return;
  watched.push_back(pollfd{run_stop::wake_fd(), POLLIN, 0});
  if (poll(watched.data(), watched.size(), -1) < 0) return;  // EINTR: the caller comes back
  if (run_stop::requested()) return;  // a worker that died of the stop is no failure
  for (std::size_t i = 0; i + 1 < watched.size(); ++i) {
    if (watched[i].revents == 0) continue;
    worker_process& worker = *owners[i];
    const auto k = static_cast<std::size_t>(worker.busy);
    item_report report;
    if (receive_report(worker.result_fd, report)) {
      finished[k] = std::move(report);
    } else {
      finished[k] = report_of_lost_item(run, run.positions[k], end_of_worker(worker));
      start_worker(run, worker);
    }
    worker.busy = -1;
  }
}

// Hands the next positions to idle workers, at most `window` ahead of the
// next one to be written, so that finished reports waiting for their turn
// stay few.
void hand_out(const pool_context& run, std::size_t& next, std::size_t written, std::size_t window) {
  for (worker_process& worker : run.workers) {
    if (next >= run.positions.size() || next >= written + window) return;
    if (run_stop::requested()) return;
    if (worker.busy >= 0 || worker.pid < 0) continue;
    if (!send_task_quietly(worker.task_fd, run.positions[next])) {
      // Gone while idle: the task goes to its replacement (a failure to
      // send it again shows as a closed pipe at the next poll).
      end_of_worker(worker);
      if (!start_worker(run, worker)) continue;
      send_task_quietly(worker.task_fd, run.positions[next]);
    }
    worker.busy = static_cast<long>(next++);
  }
}

// Restarts workers that are gone (a failed fork); true when any runs.
bool any_worker_running(const pool_context& run) {
  bool running = false;
  for (worker_process& worker : run.workers) {
    if (worker.pid < 0) start_worker(run, worker);
    running = running || worker.pid > 0;
  }
  return running;
}

// Reports every position not yet handed out as failed: no process is left
// to analyse it.
void fail_the_rest(const pool_context& run, std::size_t& next,
                   std::map<std::size_t, item_report>& finished) {
  for (; next < run.positions.size(); ++next) {
    finished[next] =
        report_of_lost_item(run, run.positions[next], "no worker process could be started");
  }
}

// Idle workers end when their task pipe closes; on a stop, busy ones are
// killed and their images abandoned.
void stop_workers(std::vector<worker_process>& workers) {
  for (worker_process& worker : workers) {
    if (run_stop::requested() && worker.busy >= 0 && worker.pid > 0) kill(worker.pid, SIGKILL);
    close_fd(worker.task_fd);
  }
  for (worker_process& worker : workers) {
    close_fd(worker.result_fd);
    if (worker.pid <= 0) continue;
    wait_for_end(worker.pid, "worker process");
    forget_worker(worker);
  }
}

// Writes the finished reports from position `written` on, in order, past
// the gaps a stop leaves.
void write_finished(std::map<std::size_t, item_report>& finished, std::size_t& written,
                    bool past_gaps, result_writer& results) {
  for (auto it = finished.begin(); it != finished.end() && (past_gaps || it->first == written);
       it = finished.erase(it)) {
    results.write(it->second);
    written = it->first + 1;
  }
}

}  // namespace

void run_in_process(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, result_writer& results) {
  item_reader source;
  for (std::size_t position : positions) {
    if (run_stop::requested()) return;
    results.before_item();
    const item_outcome outcome = run_image(items[position], analysis, settings, source);
    if (run_stop::requested()) return;  // abandoned, whatever it got to
    results.write(report_of(items[position], position, items.size(), outcome));
  }
}

void run_in_workers(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, int workers,
                    result_writer& results) {
  temp_registry::share_with_children();
  std::vector<worker_process> pool(static_cast<std::size_t>(workers));
  const pool_context run{items, positions, analysis, settings, pool};
  for (worker_process& worker : pool) start_worker(run, worker);
  std::map<std::size_t, item_report> finished;
  const std::size_t window = 2 * pool.size();
  std::size_t next = 0;
  std::size_t written = 0;
  while (written < positions.size() && !run_stop::requested()) {
    if (!any_worker_running(run)) fail_the_rest(run, next, finished);
    hand_out(run, next, written, window);
    collect_reports(run, finished);
    write_finished(finished, written, false, results);
  }
  stop_workers(pool);
  write_finished(finished, written, true, results);
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

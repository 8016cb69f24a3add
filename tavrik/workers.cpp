// The item loop in this process, the pool of worker processes, and what a
// worker process does with its tasks.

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
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "frame_source.h"
#include "item_report.h"
#include "outcome.h"
#include "process_end.h"
#include "run_image.h"
#include "run_stop.h"
#include "stream_frames.h"
#include "temp_registry.h"
#include "worker_messages.h"
#include "worker_pool.h"

namespace {

// Test hooks: a worker aborts (as a crashing library would) or hangs (as a
// library looping on a damaged file would) when it is handed the item of
// this name (the file's base name, or the display name of a frame).
const char* const abort_on_variable = "TAVRIK_TEST_ABORT_ON";
const char* const hang_on_variable = "TAVRIK_TEST_HANG_ON";

bool named_by(const char* variable, const work_item& item) {
  const char* name = std::getenv(variable);
  if (name == nullptr || name[0] == '\0') return false;
  return base_name(item.display_name()) == name || base_name(item.file) == name;
}

void abort_or_hang_when_asked(const work_item& item) {
  if (named_by(hang_on_variable, item)) {
    for (;;) pause();
  }
  if (!named_by(abort_on_variable, item)) return;
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a test leaves no core file behind
  std::abort();
}

std::optional<std::size_t> total_of(const worker_task& task) {
  if (task.total < 0) return std::nullopt;
  return static_cast<std::size_t>(task.total);
}

// What a worker process holds from task to task.
struct worker_side {
  Kelvo::diffimage& analysis;
  const userdata& settings;
  frame_source source;
  std::unique_ptr<stream_frames> stream;
};

item_outcome screen_task(worker_side& side, const worker_task& task) {
  if (task.what == worker_task::kind::stream_image) {
    return side.stream->screen(task.item, task.bytes, side.analysis, side.settings);
  }
  return run_image(task.item, side.analysis, side.settings, side.source);
}

// Analyses one task's item with its console block and problems caught in
// texts. With the console on standard error (--json -) both share one text,
// so that their lines keep the order one process gives them.
item_report analyse_captured(worker_side& side, const worker_task& task) {
  std::ostringstream console;
  std::ostringstream problems;
  const bool one_stream = side.settings.json_file == "-";
  std::streambuf* old_out = std::cout.rdbuf(console.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(one_stream ? console.rdbuf() : problems.rdbuf());
  abort_or_hang_when_asked(task.item);
  const item_outcome outcome = screen_task(side, task);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  item_report report = report_of(task.item, task.index, total_of(task), outcome);
  report.console = console.str();
  report.problems = problems.str();
  return report;
}

[[noreturn]] void worker_main(Kelvo::diffimage& analysis, const userdata& settings, int task_fd,
                              int result_fd) {
  worker_side side{analysis, settings, {}, std::make_unique<stream_frames>(settings)};
  worker_task task;
  while (receive_task(task_fd, task)) {
    if (task.what == worker_task::kind::stream_start) {
      side.stream->keep_start(task.bytes);
      continue;
    }
    if (!send_report(result_fd, analyse_captured(side, task))) break;
  }
  // _exit: buffers inherited from the parent must never be flushed twice.
  _exit(0);
}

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

worker_pool::worker_pool(Kelvo::diffimage& analysis, const userdata& settings, int workers)
    : analysis_(analysis), settings_(settings), workers_(static_cast<std::size_t>(workers)) {}

bool worker_pool::start_worker(worker_process& worker) {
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
    for (worker_process& other : workers_) {
      close_fd(other.task_fd);
      close_fd(other.result_fd);
    }
    worker_main(analysis_, settings_, task[0], result[1]);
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

void run_in_process(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, result_writer& results) {
  frame_source source;
  for (std::size_t position : positions) {
    if (run_stop::requested()) return;
    results.before_item();
    const item_outcome outcome = run_image(items[position], analysis, settings, source);
    if (run_stop::requested()) return;  // abandoned, whatever it got to
    results.write(report_of(items[position], position, std::optional<std::size_t>(items.size()),
                            outcome));
  }
}

void run_in_workers(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, int workers,
                    result_writer& results) {
  temp_registry::share_with_children();
  worker_pool pool(analysis, settings, workers);
  std::map<std::size_t, item_report> finished;
  const std::size_t window = 2 * static_cast<std::size_t>(workers);
  std::size_t next = 0;
  std::size_t written = 0;
  std::vector<worker_pool::finished_report> done;
  while (written < positions.size() && !run_stop::requested()) {
    if (!pool.any_running()) {
      // No process is left to analyse the rest.
      for (; next < positions.size(); ++next) {
        worker_task task;
        task.item = items[positions[next]];
        task.index = positions[next];
        task.total = static_cast<std::int64_t>(items.size());
        finished[next] = pool.lost_report(task, "no worker process could be started");
      }
    }
    // At most `window` ahead of the next one to be written, so that
    // finished reports waiting for their turn stay few.
    for (int w = pool.idle_worker(); w >= 0 && next < positions.size() &&
                                     next < written + window && !run_stop::requested();
         w = pool.idle_worker()) {
      worker_task task;
      task.item = items[positions[next]];
      task.index = positions[next];
      task.total = static_cast<std::int64_t>(items.size());
      if (!pool.hand(w, task, static_cast<long>(next))) {
        finished[next] = pool.lost_report(task, "no worker process could be started");
      }
      ++next;
    }
    done.clear();
    pool.wait(done, -1, -1);
    for (auto& [tag, report] : done) finished[static_cast<std::size_t>(tag)] = std::move(report);
    write_finished(finished, written, false, results);
  }
  pool.stop();
  write_finished(finished, written, true, results);
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

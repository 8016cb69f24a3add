// The stop signals' handler and the end of a stopped run. Everything the
// handler touches is a fixed-size object of lock-free atomics.

#include "run_stop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <optional>

#include "whole_files/temp_registry.h"

namespace {

constexpr int interrupting[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int max_workers = 256;

std::atomic<int> stop_signal{0};        // the first interrupting signal, or SIGPIPE
std::atomic<int> interruptions{0};      // interrupting signals received
std::atomic<std::size_t> finished_count{0};
std::size_t run_total = 0;
bool total_known = true;  // a live run has no total
std::atomic<pid_t> worker_pids[max_workers];
int wake_pipe[2] = {-1, -1};

bool is_interrupting(int signal_number) {
  for (int s : interrupting)
    if (s == signal_number) return true;
  return false;
}

// Appends the decimal digits of `value` at `at`; returns the new end.
char* put_number(char* at, std::size_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

void put_text(char*& at, const char* text) {
  while (*text != '\0') *at++ = *text++;
}

// "tavrik: interrupted after N of M images" ("after N images" for a live
// run), by write(2) alone.
void say_interrupted() {
  char line[128];
  char* at = line;
  put_text(at, "tavrik: interrupted after ");
  at = put_number(at, finished_count.load());
  if (total_known) {
    put_text(at, " of ");
    at = put_number(at, run_total);
  }
  put_text(at, " images\n");
  const ssize_t ignored = write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
  (void)ignored;
}

[[noreturn]] void die_by(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

// The second interrupting signal: nothing is waited for but the workers'
// deaths, so that none writes a file after the files are removed.
[[noreturn]] void stop_now(int signal_number) {
  for (std::atomic<pid_t>& slot : worker_pids) {
    const pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
  for (std::atomic<pid_t>& slot : worker_pids) {
    const pid_t pid = slot.load();
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  temp_registry::remove_all();
  say_interrupted();
  die_by(stop_signal.load() != 0 && stop_signal.load() != SIGPIPE ? stop_signal.load()
                                                                   : signal_number);
}

void on_signal(int signal_number) {
  const int saved_errno = errno;
  if (is_interrupting(signal_number)) {
    if (interruptions.fetch_add(1) > 0) stop_now(signal_number);
    stop_signal.store(signal_number);
  } else {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal_number);
  }
  const char byte = 0;
  const ssize_t ignored = write(wake_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

void catch_signal(int signal_number) {
  struct sigaction old_action {};
  sigaction(signal_number, nullptr, &old_action);
  if (old_action.sa_handler == SIG_IGN) return;  // nohup and the like keep theirs
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

sigset_t interrupting_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : interrupting) sigaddset(&set, s);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

namespace run_stop {

void install(std::optional<std::size_t> total) {
  total_known = total.has_value();
  run_total = total.value_or(0);
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  for (int s : interrupting) catch_signal(s);
  catch_signal(SIGPIPE);
}

bool requested() { return stop_signal.load() != 0; }

int wake_fd() { return wake_pipe[0]; }

void set_finished(std::size_t finished) { finished_count.store(finished); }

void add_worker(pid_t pid) {
  for (std::atomic<pid_t>& slot : worker_pids) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, pid)) return;
  }
}

void drop_worker(pid_t pid) {
  for (std::atomic<pid_t>& slot : worker_pids) {
    pid_t held = pid;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

pid_t fork_child() {
  const sigset_t held = interrupting_set();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &held, &old_mask);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    for (int s : interrupting) signal(s, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    // No child outlives the run, even one ended by SIGKILL.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return pid;
}

void end_if_requested() {
  const int signal_number = stop_signal.load();
  if (signal_number == 0) return;
  std::cout.flush();
  std::cerr.flush();
  temp_registry::remove_all();
  if (signal_number != SIGPIPE) say_interrupted();
  die_by(signal_number);
}

}  // namespace run_stop

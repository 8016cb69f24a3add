// A helper process over a local socket: its start and its end.

#include "helper_process.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "run_stop.h"

namespace {

[[noreturn]] void run_helper(const helper_body& body, int channel) {
  int status = 1;
  try {
    status = body(channel);
  } catch (...) {
    status = 1;
  }
  _exit(status);
}

}  // namespace

bool start_helper_process(const helper_body& body, helper_fork how, helper_process& started,
                          std::string& error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::strerror(errno);
    return false;
  }
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = how == helper_fork::stop_held ? run_stop::fork_child() : fork();
  // Saved at once, because the close below may overwrite errno before a failed fork is reported.
  const int fork_error = errno;
  if (pid == 0) {
    // While the helper held a copy of the run's end, its reads would never see the run close the
    // channel.
    close(ends[0]);
    run_helper(body, ends[1]);
  }
  close(ends[1]);
  if (pid < 0) {
    error = std::strerror(fork_error);
    close(ends[0]);
    return false;
  }
  started.pid = pid;
  started.channel = ends[0];
  return true;
}

void end_helper_process(helper_process& helper) {
  if (helper.channel < 0) return;
  // Closing must come before the wait: a helper blocked reading the channel would otherwise never
  // leave.
  close(helper.channel);
  helper.channel = -1;
  // A signal may interrupt the wait, which is then repeated; any other failure ends the loop.
  while (waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

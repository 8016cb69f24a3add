// How a child process ended, in words.

#include "process_end.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

// Reaps the child with a blocking waitpid, then words its status, signal before exit code; a pid
// is good for one call.
std::string wait_for_end(pid_t pid, const std::string& who) {
  int status = 0;
  pid_t waited;
  // A caught signal can interrupt the wait; without the retry, a child still running would be
  // called lost.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited > 0 && WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = strsignal(signal_number);
    return who + " ended by signal " + std::to_string(signal_number) + " (" +
           (name != nullptr ? name : "unknown") + ")";
  }
  if (waited > 0 && WIFEXITED(status)) {
    return who + " ended with exit status " + std::to_string(WEXITSTATUS(status));
  }
  // For instance ECHILD, when the child was already reaped.
  return who + " lost";
}

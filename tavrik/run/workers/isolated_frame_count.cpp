// Opening a stack in a child process: the run's own process never runs the
// library's parsing of a file that might crash it.

#include "isolated_frame_count.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include "process_end.h"
#include "sources/work_list.h"
#include "worker_messages.h"

int count_stack_frames_isolated(const std::string& path, std::string& error) {
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return count_stack_frames(path, error);
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    std::string child_error;
    const int count = count_stack_frames(path, child_error);
    send_frame_count(answer[1], count, child_error);
    _exit(0);  // buffers inherited from the parent must never be flushed twice
  }
  close(answer[1]);
  if (pid < 0) {
    close(answer[0]);
    return count_stack_frames(path, error);
  }
  int count = -1;
  std::string child_error;
  const bool answered = receive_frame_count(answer[0], count, child_error);
  close(answer[0]);
  const std::string ended = wait_for_end(pid, "the stack reader");
  if (!answered) {
    error = ended;
    return -1;
  }
  error = child_error;
  return count;
}

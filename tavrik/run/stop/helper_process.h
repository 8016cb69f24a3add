#ifndef TAVRIK_HELPER_PROCESS_H_
#define TAVRIK_HELPER_PROCESS_H_

// A helper process of the run (a live source, a row sink, a worker) joined
// to it by a local stream socket. The standard streams are flushed before
// the fork, so that nothing buffered is written twice, and the helper leaves
// with _exit, so that none of the run's buffers or destructors runs in it.

#include <sys/types.h>

#include <functional>
#include <string>

// A started helper, from the run's side.
struct helper_process {
  pid_t pid = -1;
  int channel = -1;  // the run's end of the socket; -1 once ended
};

// How the helper is forked.
enum class helper_fork {
  stop_held,  // by run_stop::fork_child: the stop is the run's alone
  plain,      // by fork(2): the helper's body sets its signals itself
};

// What runs in the helper with its end of the socket; its return value is
// the helper's exit status (1 when it throws).
using helper_body = std::function<int(int channel)>;

// Starts a helper running `body`; false with `error` set when the socket or
// the process cannot be made.
bool start_helper_process(const helper_body& body, helper_fork how, helper_process& started,
                          std::string& error);

// Closes the run's end of the socket, which a waiting helper takes as its
// end, and waits for the helper to leave; nothing when it has ended already.
void end_helper_process(helper_process& helper);

#endif  // TAVRIK_HELPER_PROCESS_H_

#ifndef TAVRIK_RUN_STOP_H_
#define TAVRIK_RUN_STOP_H_

// A clean stop of the run on SIGINT, SIGTERM or SIGHUP (and on a closed
// standard output, SIGPIPE): the signal only asks for the stop; the run
// starts no new image, abandons those in progress, keeps what is finished,
// removes its temporary files and then ends by the same signal, so that the
// shell or the batch system sees how it ended. A second interrupting signal
// does not wait: the workers are killed, the temporary files removed, and
// the run ends at once.

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace run_stop {

// Catches the signals (those not ignored when the run began) for a run of
// `total` images (none: a live run, whose images are not known beforehand).
void install(std::optional<std::size_t> total);
// True once a stop was asked for.
bool requested();
// A descriptor that becomes readable when a stop is asked for, to poll on.
int wake_fd();
// The number of images finished so far, for the closing message.
void set_finished(std::size_t finished);

// Worker processes the run must end on a second signal.
void add_worker(pid_t pid);
void drop_worker(pid_t pid);
// Forks with the stop signals held back, so that the child never runs the
// parent's handler; in the child the interrupting signals are ignored (the
// parent ends it), SIGPIPE has its default action, and the child is killed
// when the parent dies.
pid_t fork_child();

// When a stop was asked for: removes the temporary files, says how far the
// run got (for an interrupting signal) and ends the process by the signal.
// Returns only when no stop was asked for.
void end_if_requested();

}  // namespace run_stop

#endif  // TAVRIK_RUN_STOP_H_

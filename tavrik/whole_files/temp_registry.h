#ifndef TAVRIK_TEMP_REGISTRY_H_
#define TAVRIK_TEMP_REGISTRY_H_

// The temporary files being written, in a fixed table that a signal handler
// can walk: a run that is stopped removes them, and with worker processes
// the table lives in memory shared with them, so that the run removes the
// files of a worker it has ended.

#include <sys/types.h>

namespace temp_registry {

// Moves the table into memory that processes forked later share with this
// one. Call before any worker starts, while no file is registered.
void share_with_children();

// Records a path before its file is created; returns the slot to forget it
// by, or -1 when the table is full (the file is then written unrecorded).
int add(const char* path);
// The file was renamed into place or removed: nothing to clean up.
void forget(int slot);

// Removes the files that process `owner` registered. Async-signal-safe.
void remove_of(pid_t owner);
// Removes every registered file. Async-signal-safe.
void remove_all();

}  // namespace temp_registry

#endif  // TAVRIK_TEMP_REGISTRY_H_

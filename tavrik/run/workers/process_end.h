#ifndef TAVRIK_PROCESS_END_H_
#define TAVRIK_PROCESS_END_H_

#include <sys/types.h>

#include <string>

// Waits for a child process and says how it ended, for a message: "WHO ended
// by signal 6 (Aborted)", "WHO ended with exit status 1", or "WHO lost" when
// it cannot be waited for.
std::string wait_for_end(pid_t pid, const std::string& who);

#endif  // TAVRIK_PROCESS_END_H_

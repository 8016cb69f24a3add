#ifndef TAVRIK_ISOLATED_FRAME_COUNT_H_
#define TAVRIK_ISOLATED_FRAME_COUNT_H_

#include <string>

// Counts the frames of a stack in a child process, so that a stack file
// that crashes the reading library ends only that child: the stack is then
// reported as not readable, naming the signal. Otherwise as
// count_stack_frames.
int count_stack_frames_isolated(const std::string& path, std::string& error);

#endif  // TAVRIK_ISOLATED_FRAME_COUNT_H_

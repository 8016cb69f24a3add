#ifndef LIBIMAGE_PROGRAM_MODULES_H_
#define LIBIMAGE_PROGRAM_MODULES_H_

// Modules of the program: parts that bring many libraries of their own (the
// HDF5 stack reader, the network parts of a live run) are built as shared
// modules and loaded only by the processes that use them, so that every
// other process starts without those libraries.

#include <string>

// Loads the module `file` from beside the running program, from
// ../lib/tavrik (where an installation puts it) or from `built_path` (where
// this build made it; may be null), and returns its entry `entry`, a
// function without arguments; null with `why` set when none can be loaded.
// A loaded module stays for the life of the process.
void* load_program_module(const char* file, const char* built_path, const char* entry,
                          std::string& why);

#endif  // LIBIMAGE_PROGRAM_MODULES_H_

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

// The table of functions a module's entry returns, the module loaded on
// the first call in this process (later calls give the same answer); null
// with `why` set when it cannot be loaded.
template <typename Table>
const Table* program_module(const char* file, const char* built_path, const char* entry,
                            std::string& why) {
  static std::string reason;
  static const Table* const table = [&] {
    void* function = load_program_module(file, built_path, entry, reason);
    using entry_function = const Table* (*)();
    return function != nullptr ? reinterpret_cast<entry_function>(function)() : nullptr;
  }();
  why = reason;
  return table;
}

#endif  // LIBIMAGE_PROGRAM_MODULES_H_

#ifndef TESTS_SUPPORT_FOLDER_WRITERS_H_
#define TESTS_SUPPORT_FOLDER_WRITERS_H_

// Writers at work in a watched folder, as tests of the watch bring files
// in: chunked writes with pauses, and a generated stack (master and data
// file) made elsewhere so that a test can bring its files in in either
// order.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "run_command.h"
#include "temp_dir.h"

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Writes `content` to `path` in `chunks` pieces with a pause after each.
inline void write_in_chunks(const std::string& path, const std::string& content, int chunks,
                            int pause) {
  std::ofstream out(path, std::ios::binary);
  const std::size_t step = content.size() / static_cast<std::size_t>(chunks) + 1;
  for (std::size_t at = 0; at < content.size(); at += step) {
    out.write(content.data() + at,
              static_cast<std::streamsize>(std::min(step, content.size() - at)));
    out.flush();
    pause_ms(pause);
  }
}

// A generated stack of `frames` frames of `size` pixels square, master and
// data file, made in `staging`; `extra` options go to the generator.
struct staged_stack {
  std::string master, data;
};

inline staged_stack make_stack(const temp_dir& staging, int frames = 3, int size = 64,
                               const std::vector<std::string>& extra = {"--spots", "5"}) {
  staged_stack stack{staging.file("s_master.h5"), staging.file("s_data_000001.h5")};
  std::vector<std::string> args = {"--format", "nxmx", "--size", std::to_string(size),
                                   "--frames", std::to_string(frames), "-o", stack.master};
  args.insert(args.end(), extra.begin(), extra.end());
  const command_result made = run_program(TAVRIK_GEN_BIN, args);
  if (made.status != 0) stack = staged_stack();
  return stack;
}

#endif  // TESTS_SUPPORT_FOLDER_WRITERS_H_

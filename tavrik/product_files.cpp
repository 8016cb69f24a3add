// Claiming product files before their writers run.

#include "product_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diagnostics.h"

// Tries to open the path for writing, creating it if absent, and has record file the outcome;
// existing content is kept.
bool product_files::claim(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  // Saved before anything else can change errno; record uses it only on failure.
  const int open_error = errno;
  record(path, fd >= 0, open_error);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void product_files::record(const std::string& path, bool opened, int error_number) {
  if (opened) {
    outputs_.push_back(path);
    return;
  }
  errors_.push_back(path);
  report_problem(path + ": cannot be written (" + std::strerror(error_number) + ")");
}

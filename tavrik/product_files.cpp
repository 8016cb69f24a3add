// Claiming product files before their writers run.

#include "product_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diagnostics.h"

bool product_files::claim(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    record(path, false, std::strerror(errno));
    return false;
  }
  close(fd);
  record(path, true, "");
  return true;
}

void product_files::record(const std::string& path, bool written, const std::string& reason) {
  if (written) {
    outputs_.push_back(path);
    return;
  }
  errors_.push_back(path);
  report_problem(path + ": cannot be written (" + reason + ")");
}

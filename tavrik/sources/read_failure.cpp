// The reason of a failed read, for the line on standard error.

#include "read_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What the file system says against reading the path; empty when nothing.
std::string file_system_reason(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "not found";
    return std::string("not readable (") + std::strerror(errno) + ")";
  }
  if (!S_ISREG(info.st_mode)) return "not an ordinary file";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("not readable (") + std::strerror(errno) + ")";
  close(fd);
  return "";
}

}  // namespace

std::string read_failure_reason(const std::string& path, const img_object* img) {
  const char* reason = img != nullptr ? img_error(img) : "";
  if (reason != nullptr && reason[0] != '\0') return reason;
  const std::string from_file_system = file_system_reason(path);
  return from_file_system.empty() ? "not a known image format" : from_file_system;
}

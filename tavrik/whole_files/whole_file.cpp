// Whole files: a temporary name beside the final one, renamed when complete.

#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "temp_registry.h"

namespace {

// A file name longer than this is cut in its temporary name, which must
// stay within the file system's 255 bytes.
constexpr std::size_t kept_name_bytes = 200;

std::atomic<unsigned> temp_counter{0};

std::string temp_path_for(const std::string& final_path) {
  const std::size_t slash = final_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  if (name.size() > kept_name_bytes) name.resize(kept_name_bytes);
  return folder + "." + name + "." + std::to_string(getpid()) + "-" +
         std::to_string(temp_counter++) + ".tmp";
}

// Where the bytes go in the end: a symbolic link to a regular file keeps
// being a link, and the file it names is replaced.
std::string destination_of(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* target = realpath(path.c_str(), nullptr);
  if (target == nullptr) return path;
  std::string resolved = target;
  std::free(target);
  return resolved;
}

}  // namespace

whole_file::whole_file(std::string final_path)
    : final_path_(destination_of(final_path)), temp_path_(temp_path_for(final_path_)) {
  struct stat existing {};
  const bool exists = stat(final_path_.c_str(), &existing) == 0;
  // An existing file this process may not write stays as it is, as it would
  // if it were opened for writing.
  if (exists && access(final_path_.c_str(), W_OK) != 0) {
    error_ = errno;
    done_ = true;
    return;
  }
  // A device or a pipe (/dev/null, a FIFO) is written as it stands: it
  // cannot be renamed over, and must not be.
  if (exists && !S_ISREG(existing.st_mode)) {
    direct_ = true;
    fd_ = open(final_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      done_ = true;
    }
    temp_path_ = final_path_;
    return;
  }
  // Recorded before it exists, so that a stop between the two leaves nothing.
  slot_ = temp_registry::add(temp_path_.c_str());
  fd_ = open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = errno;
    temp_registry::forget(slot_);
    slot_ = -1;
    done_ = true;
  }
}

whole_file::~whole_file() { discard(); }

bool whole_file::write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (error_ == 0 && size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : EIO;
      break;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return error_ == 0;
}

int whole_file::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void whole_file::close_for_path_writer() {
  if (fd_ >= 0 && close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
}

void whole_file::fail(int error_number) {
  if (error_ == 0) error_ = error_number != 0 ? error_number : EIO;
}

bool whole_file::commit(bool written_well) {
  if (done_) return false;
  if (!written_well) fail(errno);
  close_for_path_writer();
  if (error_ == 0 && !direct_ && rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    error_ = errno;
  }
  if (error_ != 0) {
    discard();
    return false;
  }
  temp_registry::forget(slot_);
  slot_ = -1;
  done_ = true;
  return true;
}

void whole_file::discard() {
  if (done_) return;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!direct_) unlink(temp_path_.c_str());
  temp_registry::forget(slot_);
  slot_ = -1;
  done_ = true;
}

bool write_whole_file(const std::string& path, const std::string& bytes, std::string& reason) {
  whole_file file(path);
  file.write(bytes);
  if (file.commit()) return true;
  reason = std::strerror(file.error());
  return false;
}

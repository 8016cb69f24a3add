// Stream messages in sealed memory files.

#include "message_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "whole_files/descriptor_io.h"

namespace {

// hold() gives this name to each memory file and close_inherited_message_files() finds them by it,
// so both must use the same one.
constexpr char file_name[] = "tavrik-message";
constexpr int all_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
// F_SEAL_SEAL is not asked for: it only stops further seals being added, and seals once set cannot
// be removed, so these three already fix the size and the bytes.
constexpr int needed_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Why a message file cannot be trusted to hold `size` bytes for good; empty
// when it can.
std::string distrust_of(int fd, std::uint64_t size) {
  const int seals = fcntl(fd, F_GET_SEALS);
  // A failed call gives -1, which has every bit set and would pass the mask test, so it is tested
  // by itself.
  if (seals < 0 || (seals & needed_seals) != needed_seals) {
    return "the message's memory file is not sealed";
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::string("the message's memory file: ") + std::strerror(errno);
  if (static_cast<std::uint64_t>(status.st_size) != size) {
    return "the message's memory file holds " + std::to_string(status.st_size) +
           " bytes, not the " + std::to_string(size) + " its header says";
  }
  return {};
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
message_file::message_file(message_file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

message_file& message_file::operator=(message_file&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void message_file::reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

message_file message_file::hold(const void* data, std::uint64_t size, std::string& error) {
  // `file` owns the descriptor from here on, so each early return below closes it; a failed
  // memfd_create gives -1, which is what empty() tests.
  message_file file(memfd_create(file_name, MFD_CLOEXEC | MFD_ALLOW_SEALING), size);
  if (file.empty()) {
    error = std::string("cannot hold a message: ") + std::strerror(errno);
    return {};
  }
  // The seals come last because F_SEAL_WRITE would make the write itself fail.
  if (!write_fully(file.fd(), data, size) || fcntl(file.fd(), F_ADD_SEALS, all_seals) != 0) {
    error = std::string("cannot hold a message: ") + std::strerror(errno);
    return {};
  }
  return file;
}

bool message_view::map(const message_file& file, std::string& reason) {
  // The earlier mapping goes first, so after a failure the view is empty rather than still showing
  // the previous message.
  unmap();
  if (file.empty()) {
    reason = "the message's memory file is missing";
    return false;
  }
  reason = distrust_of(file.fd(), file.size());
  if (!reason.empty()) return false;
  // mmap refuses a length of 0, so an empty message succeeds with data() null and size() 0.
  if (file.size() == 0) return true;  // nothing to map: an empty message
  void* data = mmap(nullptr, file.size(), PROT_READ, MAP_SHARED, file.fd(), 0);
  if (data == MAP_FAILED) {
    reason = std::string("cannot map the message: ") + std::strerror(errno);
    return false;
  }
  data_ = data;
  size_ = file.size();
  mapped_ = true;
  return true;
}

bool read_message(const message_file& file, std::string& bytes, std::string& reason) {
  if (file.empty()) {
    reason = "the message's memory file is missing";
    return false;
  }
  reason = distrust_of(file.fd(), file.size());
  if (!reason.empty()) return false;
  bytes.resize(static_cast<std::size_t>(file.size()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Descriptors passed between processes share one file offset, which the writing left at the
    // end; pread takes its own offset and neither uses nor moves the shared one.
    const ssize_t got = pread(file.fd(), bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reason = std::string("cannot read the message: ") +
               (got < 0 ? std::strerror(errno) : "it ended early");
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void message_view::unmap() {
  if (mapped_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void close_inherited_message_files() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const std::string prefix = std::string("/memfd:") + file_name;
  const int own = dirfd(folder);
  char target[256];
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor of the folder being walked,
    // which closedir() still needs.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    const ssize_t length =
        readlinkat(own, entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    // Only the start is compared, since Linux shows such a link as "/memfd:tavrik-message
    // (deleted)".
    if (std::strncmp(target, prefix.c_str(), prefix.size()) == 0) close(static_cast<int>(fd));
  }
  closedir(folder);
}

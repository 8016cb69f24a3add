#ifndef TAVRIK_SOURCES_LIVE_MESSAGE_FILE_H_
#define TAVRIK_SOURCES_LIVE_MESSAGE_FILE_H_

// A stream message held in a memory file, so that it passes from the
// receiving process through the run to a worker as a descriptor, its bytes
// written once and never copied on the way. The file is sealed once
// written: it can neither grow, shrink nor change, so that whoever maps it
// can trust its size (a mapping of a sealed file cannot fault past its end).

#include <cstddef>
#include <cstdint>
#include <string>

// The descriptor of a message's memory file and the size its sender gave;
// closed when dropped.
class message_file {
 public:
  message_file() = default;
  message_file(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~message_file() { reset(); }
  message_file(message_file&& other) noexcept;
  message_file& operator=(message_file&& other) noexcept;
  message_file(const message_file&) = delete;
  message_file& operator=(const message_file&) = delete;

  // Writes `size` bytes into a new memory file and seals it; an empty file
  // with `error` set when that fails.
  static message_file hold(const void* data, std::uint64_t size, std::string& error);

  bool empty() const { return fd_ < 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Closes the descriptor (when there is one).
  void reset();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A read-only mapping of a message file, checked first: the file must be
// sealed against every change and hold exactly the size its sender gave.
class message_view {
 public:
  message_view() = default;
  ~message_view() { unmap(); }
  message_view(const message_view&) = delete;
  message_view& operator=(const message_view&) = delete;

  // Maps `file`, whose pages come as they are touched (the run reads a
  // message's label, not its arrays). False with `reason` set when the file
  // cannot be trusted or mapped.
  bool map(const message_file& file, std::string& reason);
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }
  void unmap();

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Reads a message file into `bytes` (its buffer reused from message to
// message), after the same checks as a mapping; false with `reason` set
// when the file cannot be trusted or read.
bool read_message(const message_file& file, std::string& bytes, std::string& reason);

// Closes every message file this process holds: a process just forked
// (a worker) holds none of those its parent had in hand.
void close_inherited_message_files();

#endif  // TAVRIK_SOURCES_LIVE_MESSAGE_FILE_H_

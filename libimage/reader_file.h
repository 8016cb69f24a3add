#ifndef LIBIMAGE_READER_FILE_H_
#define LIBIMAGE_READER_FILE_H_

// What every reader needs around a file: an owning handle that closes on
// every path, exact reads (a read that gets fewer bytes than it asked for
// is a short file), skipping, the bytes left, the reasons of open failures
// and of running out of memory, and the wrapper that opens a file, runs a
// reader on it and turns a failed allocation into IMG_NO_MEMORY.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "libimage/img.h"

namespace libimage {

// True on a little-endian host.
bool host_is_little_endian();

// Records "out of memory" and returns IMG_NO_MEMORY: the one reason every
// reader gives when an allocation fails.
int out_of_memory(img_object* img);

// Records why opening `path` failed, from the errno of that attempt, and
// returns IMG_CANNOT_OPEN: "not found", "not readable (permission denied)"
// or "not readable (<system reason>)".
int cannot_open(img_object* img, int error_number);

// A whole file's bytes, read into memory.
class file_bytes {
 public:
  file_bytes() = default;
  ~file_bytes();
  file_bytes(const file_bytes&) = delete;
  file_bytes& operator=(const file_bytes&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  friend class reader_file;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  unsigned char* copy_ = nullptr;
};

class reader_file {
 public:
  explicit reader_file(const char* path);  // opens for reading; see is_open
  // Reads `size` bytes held in memory (an inflated frame), which must outlive
  // the handle; the readers see them as an ordinary file of that length.
  reader_file(const unsigned char* data, std::size_t size);
  ~reader_file();
  reader_file(const reader_file&) = delete;
  reader_file& operator=(const reader_file&) = delete;

  bool is_open() const { return file_ != nullptr; }
  std::FILE* get() const { return file_; }

  // Length of the file; -1 when it is no ordinary file (a pipe or a device),
  // whose length cannot be known in advance.
  std::int64_t length() const;
  // Bytes between the read position and the end; -1 when unknown.
  std::int64_t bytes_left() const;
  // Reads exactly `count` bytes; false when the file ends first.
  bool read_exact(void* buffer, std::size_t count);
  // Reads up to `count` bytes and returns how many came (0 at the end).
  std::size_t read_some(void* buffer, std::size_t count);
  // Reads and drops `count` bytes; false when the file ends first.
  bool skip(std::int64_t count);
  // The whole file from its first byte, whatever the read position; false
  // when it is no ordinary file, is empty or cannot be read.
  bool whole(file_bytes* bytes);

 private:
  std::FILE* file_;
  const unsigned char* memory_ = nullptr;  // the bytes read, when held in memory
  std::size_t memory_size_ = 0;
};

// Opens `path`, runs `read(file)` and closes the file whatever happens: a
// missing or unreadable file and a failed allocation end with their reason.
template <typename read_body>
int read_image_file(img_object* img, const char* path, read_body&& read) {
  if (!img || !path) return IMG_BAD_ARGUMENT;
  try {
    reader_file file(path);
    if (!file.is_open()) return cannot_open(img, errno);
    return read(file);
  } catch (const std::bad_alloc&) {
    return out_of_memory(img);
  }
}

// Runs `read(file)` over `size` bytes in memory, as read_image_file does
// over a file.
template <typename read_body>
int read_image_bytes(img_object* img, const unsigned char* data, std::size_t size,
                     read_body&& read) {
  if (!img || !data) return IMG_BAD_ARGUMENT;
  try {
    reader_file file(data, size);
    if (!file.is_open()) return out_of_memory(img);
    return read(file);
  } catch (const std::bad_alloc&) {
    return out_of_memory(img);
  }
}

}  // namespace libimage

#endif  // LIBIMAGE_READER_FILE_H_

// The readers' file handle and their shared failure reasons.

#include "reader_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace libimage {

// Gives readers one view of a file on disk or a block in memory: both become a stdio stream, so
// reads and skips run alike, while length and whole use the memory block directly. bytes_left and
// whole both rest on length, which yields -1 for anything but a regular file. Failures to open or
// allocate go through img_fail as short reasons.
bool host_is_little_endian() {
  const std::uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

int out_of_memory(img_object* img) { return img_fail(img, IMG_NO_MEMORY, "out of memory"); }

int cannot_open(img_object* img, int error_number) {
  // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
  if (error_number == ENOENT || error_number == ENOTDIR) {
    return img_fail(img, IMG_CANNOT_OPEN, "not found");
  }
  if (error_number == EACCES || error_number == EPERM) {
    return img_fail(img, IMG_CANNOT_OPEN, "not readable (permission denied)");
  }
  return img_fail(img, IMG_CANNOT_OPEN, "not readable (%s)", std::strerror(error_number));
}

reader_file::reader_file(const char* path) : file_(std::fopen(path, "rb")) {}

// fmemopen only reads through the buffer, whatever its signature says.
reader_file::reader_file(const unsigned char* data, std::size_t size)
    : file_(fmemopen(const_cast<unsigned char*>(data), size, "rb")),
      memory_(data),
      memory_size_(size) {}

reader_file::~reader_file() {
  if (file_) std::fclose(file_);
}

std::int64_t reader_file::length() const {
  // A memory stream has no file descriptor, so fstat could not give its size.
  if (memory_) return static_cast<std::int64_t>(memory_size_);
  struct stat info;
  if (!file_ || fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t reader_file::bytes_left() const {
  const std::int64_t total = length();
  const off_t position = ftello(file_);
  if (total < 0 || position < 0) return -1;
  return total > position ? total - position : 0;
}

bool reader_file::read_exact(void* buffer, std::size_t count) {
  return std::fread(buffer, 1, count, file_) == count;
}

std::size_t reader_file::read_some(void* buffer, std::size_t count) {
  return std::fread(buffer, 1, count, file_);
}

// Reads instead of seeking, since a seek past the end succeeds and would hide a short file. 10000
// bytes go as 4096, 4096 and 1808; a count of 0 or less succeeds at once.
bool reader_file::skip(std::int64_t count) {
  unsigned char scratch[4096];
  while (count > 0) {
    const std::size_t want = count < static_cast<std::int64_t>(sizeof scratch)
                                 ? static_cast<std::size_t>(count)
                                 : sizeof scratch;
    if (!read_exact(scratch, want)) return false;
    count -= static_cast<std::int64_t>(want);
  }
  return true;
}

file_bytes::~file_bytes() { std::free(copy_); }

bool reader_file::whole(file_bytes* bytes) {
  const std::int64_t total = length();
  if (total <= 0 || static_cast<std::uint64_t>(total) > SIZE_MAX) return false;
  const std::size_t size = static_cast<std::size_t>(total);
  if (memory_) {
    // Lent, not copied: the block must outlive `bytes`, and copy_ stays null so the destructor
    // frees nothing.
    bytes->data_ = memory_;
    bytes->size_ = size;
    return true;
  }
  // Read, not mapped: a file cut short by its writer while mapped would end
  // the whole run with SIGBUS instead of failing this one read.
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(size));
  if (!copy) throw std::bad_alloc();
  // Owned by `bytes` before the read, so a failed read still frees it.
  bytes->copy_ = copy;
  if (fseeko(file_, 0, SEEK_SET) != 0 || !read_exact(copy, size)) return false;
  bytes->data_ = copy;
  bytes->size_ = size;
  return true;
}

}  // namespace libimage

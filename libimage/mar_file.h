#ifndef LIBIMAGE_MAR_FILE_H_
#define LIBIMAGE_MAR_FILE_H_

// File helpers shared by the MAR readers: an owning FILE handle, the number
// of bytes still in a file, and skipping bytes by reading them.

#include <cstdint>
#include <cstdio>
#include <memory>

namespace mar_file {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Bytes from the current position to the end of the file; -1 when the file
// cannot seek (then no size check is possible).
inline std::int64_t bytes_left(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0 || end < here) return -1;
  return static_cast<std::int64_t>(end - here);
}

// Reads and discards `count` bytes; false when the file ends first.
inline bool skip_bytes(std::FILE* file, std::int64_t count) {
  unsigned char chunk[4096];
  while (count > 0) {
    const std::size_t want =
        count < static_cast<std::int64_t>(sizeof chunk) ? static_cast<std::size_t>(count)
                                                        : sizeof chunk;
    if (std::fread(chunk, 1, want, file) != want) return false;
    count -= static_cast<std::int64_t>(want);
  }
  return true;
}

}  // namespace mar_file

#endif  // LIBIMAGE_MAR_FILE_H_

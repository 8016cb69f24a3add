#ifndef FUZZ_READER_FUZZ_H_
#define FUZZ_READER_FUZZ_H_

// The common body of the reader fuzz targets. The readers take a path, so
// each input is written to one temporary file per process (made once,
// rewritten for every run) and read into a fresh image object.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libimage/img.h"
#include "libimage/img_ptr.h"

namespace reader_fuzz {

using reader_function = int (*)(img_object*, const char*);

class input_file {
 public:
  // `suffix` ends the file's name (".img.gz" for a compressed frame).
  explicit input_file(const std::string& suffix = "") {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrik_fuzz_XXXXXX" + suffix;
    fd_ = mkstemps(path_.data(), static_cast<int>(suffix.size()));
    if (fd_ < 0) {
      std::perror("tavrik fuzz: mkstemp");
      std::abort();
    }
  }
  ~input_file() {
    close(fd_);
    unlink(path_.c_str());
  }
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Replaces the file's contents with `data`; aborts when that fails, since a
  // stale file would make every later run meaningless.
  const char* hold(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) fail("ftruncate");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) fail("pwrite");
      done += static_cast<std::size_t>(n);
    }
    return path_.c_str();
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::perror(what);
    std::abort();
  }

  std::string path_;
  int fd_ = -1;
};

// The object's invariants after any read: the occupied tag slots are a
// prefix with a text each (unless memory ran out), and pixels exist exactly
// when both extents are positive.
inline bool object_is_consistent(const img_object* img) {
  if (img->tags < 0 || img->tags % 64 != 0 || (img->tags > 0) != (img->tag != nullptr)) {
    return false;
  }
  bool empty_seen = false;
  for (int slot = 0; slot < img->tags; ++slot) {
    const bool occupied = img->tag[slot].name != nullptr;
    if (occupied && empty_seen) return false;
    if (!occupied) empty_seen = true;
  }
  if (img->size[0] < 0 || img->size[1] < 0) return false;
  const bool has_pixels = img->size[0] > 0 && img->size[1] > 0;
  if (img->mask && !has_pixels) return false;
  return has_pixels == (img->image != nullptr);
}

// Runs one reader on one input. A result outside the reader's codes or a
// broken object aborts, so that libFuzzer keeps the input.
inline int run_on(input_file& file, const std::uint8_t* data, std::size_t size,
                  reader_function reader, int allowed_codes) {
  const char* path = file.hold(data, size);
  const img_ptr handle = make_img();
  img_object* img = handle.get();
  if (!img) return 0;
  const int result = reader(img, path);
  if ((result & ~allowed_codes) != 0 || !object_is_consistent(img)) {
    std::fprintf(stderr, "tavrik fuzz: reader returned %d, object %s\n", result,
                 object_is_consistent(img) ? "consistent" : "broken");
    std::abort();
  }
  // Touch every pixel so that a buffer shorter than its extents shows up.
  if (img->image) {
    std::int64_t sum = 0;
    const std::size_t count =
        static_cast<std::size_t>(img->size[0]) * static_cast<std::size_t>(img->size[1]);
    for (std::size_t k = 0; k < count; ++k) sum += img->image[k];
    // A mask, when there is one, covers every pixel.
    if (img->mask) {
      for (std::size_t k = 0; k < count; ++k) sum += img->mask[k];
    }
    volatile std::int64_t sink = sum;
    (void)sink;
  }
  return 0;
}

inline int run(const std::uint8_t* data, std::size_t size, reader_function reader,
               int allowed_codes) {
  static input_file file;
  return run_on(file, data, size, reader, allowed_codes);
}

}  // namespace reader_fuzz

#endif  // FUZZ_READER_FUZZ_H_

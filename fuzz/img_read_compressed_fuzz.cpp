// Fuzz target: img_read on a compressed frame. The first byte picks the
// name's suffix (even: ".img.gz", odd: ".img.bz2"); the rest is the file,
// inflated member by member (or stream by stream) and handed to the readers.

#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static reader_fuzz::input_file gzip_file(".img.gz");
  static reader_fuzz::input_file bzip2_file(".img.bz2");
  reader_fuzz::input_file& file = data[0] % 2 == 0 ? gzip_file : bzip2_file;
  return reader_fuzz::run_on(file, data + 1, size - 1, img_read, IMG_BAD_ARGUMENT);
}

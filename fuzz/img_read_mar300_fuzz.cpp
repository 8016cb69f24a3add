// Fuzz target: the MAR300 reader alone. Its images are at least 1200 x 1200
// pixels, so inputs of fuzzing size mostly exercise the header record, the
// float conversions and the size checks before the row records.

#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return reader_fuzz::run(data, size, img_read_mar300,
                          IMG_NO_MEMORY | IMG_FILE_SHORT | IMG_FORMAT_ERROR);
}

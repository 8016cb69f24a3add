// Fuzz target: the CBF reader alone.

#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return reader_fuzz::run(data, size, img_read_cbf,
                          IMG_NO_MEMORY | IMG_FILE_SHORT | IMG_FORMAT_ERROR);
}

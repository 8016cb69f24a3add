// Fuzz target: the MAR345 reader alone (header words, overflow records, the
// search for the packed-data line and the CCP4 unpacking).

#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return reader_fuzz::run(data, size, img_read_mar345,
                          IMG_BAD_ARGUMENT | IMG_NO_MEMORY | IMG_FILE_SHORT | IMG_FORMAT_ERROR);
}

// Fuzz target: img_read's trial of the CBF, MAR345, MAR300 and SMV readers in turn,
// each on what the failed attempts before it left in the object.

#include "reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return reader_fuzz::run(data, size, img_read, IMG_BAD_ARGUMENT);
}

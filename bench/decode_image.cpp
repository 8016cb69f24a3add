// Reads the image files named on the command line and does nothing else:
// the decoding step alone as a whole process, for timing against other
// readers. Exit status 1 when a file cannot be read.

#include <cstdio>

#include "libimage/img.h"
#include "libimage/img_ptr.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    const img_ptr img = make_img();
    if (img == nullptr || img_read(img.get(), argv[a]) != 0) {
      std::fprintf(stderr, "decode_image: cannot read %s: %s\n", argv[a], img_error(img.get()));
      status = 1;
    }
  }
  return status;
}

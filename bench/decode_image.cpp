// Reads the image files named on the command line and does nothing else:
// the decoding step alone as a whole process, for timing against other
// readers. Exit status 1 when a file cannot be read.

#include <cstdio>

#include "libimage/img.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    img_object* img = img_open();
    if (img == nullptr || img_read(img, argv[a]) != 0) {
      std::fprintf(stderr, "decode_image: cannot read %s\n", argv[a]);
      status = 1;
    }
    if (img != nullptr) img_close(img);
  }
  return status;
}

// Reads the image files named on the command line and does nothing else:
// the decoding step alone as a whole process, for timing against other
// readers. With --prepare-heap first, each read comes after the heap
// preparation tavrik makes before it reads an image (the same call with the
// same size estimate), so that the figure is tavrik's whole read. Exit
// status 1 when a file cannot be read.

#include <cstdio>
#include <cstring>

#include "sources/item_reader.h"
#include "run/image/heap_pages.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"

int main(int argc, char** argv) {
  int status = 0;
  int first = 1;
  const bool prepare = argc > 1 && std::strcmp(argv[1], "--prepare-heap") == 0;
  if (prepare) ++first;
  for (int a = first; a < argc; ++a) {
    if (prepare) prepare_heap(file_working_set(argv[a]));
    const img_ptr img = make_img();
    if (img == nullptr || img_read(img.get(), argv[a]) != 0) {
      std::fprintf(stderr, "decode_image: cannot read %s: %s\n", argv[a], img_error(img.get()));
      status = 1;
    }
  }
  return status;
}

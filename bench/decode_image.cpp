// Reads the image files named on the command line and does nothing else:
// the decoding step alone as a whole process, for timing against other
// readers. With --prepare-heap first, each read comes after the heap
// preparation tavrik makes before it reads an image (the same call with the
// same size estimate), so that the figure is tavrik's whole read. Exit
// status 1 when a file cannot be read.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "heap_pages.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"

namespace {

// tavrik's estimate of an image's working set from its file (run_image.cpp).
std::size_t working_set_estimate(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || info.st_size <= 0) return 0;
  return static_cast<std::size_t>(info.st_size) * 128;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  int first = 1;
  const bool prepare = argc > 1 && std::strcmp(argv[1], "--prepare-heap") == 0;
  if (prepare) ++first;
  for (int a = first; a < argc; ++a) {
    if (prepare) prepare_heap(working_set_estimate(argv[a]));
    const img_ptr img = make_img();
    if (img == nullptr || img_read(img.get(), argv[a]) != 0) {
      std::fprintf(stderr, "decode_image: cannot read %s: %s\n", argv[a], img_error(img.get()));
      status = 1;
    }
  }
  return status;
}

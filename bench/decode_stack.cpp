// Reads every frame of the image stacks named on the command line and does
// nothing else: stack decoding alone as a whole process, for timing against
// other HDF5 readers. The heap is prepared for each stack's frames as the
// driver prepares it for a frame (transparent huge pages; without them page
// faults cost more than the decompression). Exit status 1 when a stack or a
// frame cannot be read.

#include <cstddef>
#include <cstdio>

#include "sources/item_reader.h"
#include "run/image/heap_pages.h"
#include "libimage/img.h"
#include "libimage/img_stack.h"

int main(int argc, char** argv) {
  int status = 0;
  img_object* img = img_open();
  if (img == nullptr) return 1;
  for (int a = 1; a < argc; ++a) {
    img_stack* stack = nullptr;
    if (img_stack_open(&stack, argv[a]) != 0) {
      std::fprintf(stderr, "decode_stack: %s: %s\n", argv[a], img_stack_error(stack));
      status = 1;
    }
    int slow = 0, fast = 0;
    if (img_stack_frame_dimensions(stack, &slow, &fast) == 0) {
      prepare_heap(frame_working_set(slow, fast));
    }
    for (int frame = 1; frame <= img_stack_frames(stack); ++frame) {
      if (img_stack_read_frame(stack, frame, img) != 0) {
        std::fprintf(stderr, "decode_stack: %s frame %d: %s\n", argv[a], frame, img_error(img));
        status = 1;
      }
    }
    img_stack_close(stack);
  }
  img_close(img);
  return status;
}

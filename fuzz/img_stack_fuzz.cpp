// Fuzz target: whole small HDF5 files opened as image stacks (the HDF5
// library's own parsing included), then up to four frames and the geometry
// read from each. Links and virtual mappings in an input may name other
// files: they resolve beside the temporary input, where none exist.

#include <climits>

#include "libimage/img_stack.h"
#include "reader_fuzz.h"

namespace {

constexpr int frames_read = 4;
constexpr int stack_codes = IMG_BAD_ARGUMENT | IMG_NO_MEMORY | IMG_CANNOT_OPEN | IMG_FILE_SHORT |
                            IMG_FORMAT_ERROR | IMG_NO_TAG;

// Touches every pixel and mask flag, so that a buffer shorter than its
// extents shows up.
void touch(const img_object* img) {
  if (!img->image) return;
  const std::size_t count =
      static_cast<std::size_t>(img->size[0]) * static_cast<std::size_t>(img->size[1]);
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < count; ++k) sum += img->image[k];
  if (img->mask) {
    for (std::size_t k = 0; k < count; ++k) sum += img->mask[k];
  }
  volatile std::int64_t sink = sum;
  (void)sink;
}

[[noreturn]] void stop(const char* what, int code) {
  std::fprintf(stderr, "tavrik fuzz: %s returned %d\n", what, code);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static reader_fuzz::input_file file;
  const char* path = file.hold(data, size);
  img_stack* stack = nullptr;
  const int opened = img_stack_open(&stack, path);
  if ((opened & ~stack_codes) != 0) stop("img_stack_open", opened);
  img_object* img = img_open();
  if (img && stack) {
    const int geometry = img_stack_geometry(stack, 1, img);
    if ((geometry & ~stack_codes) != 0) stop("img_stack_geometry", geometry);
    const int frames = img_stack_frames(stack);
    for (int frame = 1; opened == IMG_OK && frame <= frames && frame <= frames_read; ++frame) {
      const int result = img_stack_read_frame(stack, frame, img);
      if ((result & ~stack_codes) != 0 || !reader_fuzz::object_is_consistent(img)) {
        stop("img_stack_read_frame", result);
      }
      touch(img);
    }
  }
  if (img) img_close(img);
  img_stack_close(stack);
  return 0;
}

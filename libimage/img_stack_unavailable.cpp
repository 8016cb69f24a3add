// Image stacks in a build without a stack reader: every stack is refused
// with a reason, so the driver reports it like any unreadable image.

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "libimage/img_stack.h"

// Keeps the text that img_stack_open stores for img_stack_error to hand back, until
// img_stack_close deletes the object. The path is never looked up on disk, and the frame count is
// 0 throughout.
struct img_stack {
  std::string error;
};

namespace {

bool ends_with_ignoring_case(const char* text, const char* suffix) {
  const std::size_t length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  if (length < suffix_length) return false;
  for (std::size_t i = 0; i < suffix_length; ++i) {
    const unsigned char a = static_cast<unsigned char>(text[length - suffix_length + i]);
    // Only the text is lowered, so the suffix must be given in lower case: "scan.H5" against ".h5"
    // compares from index 4 and matches.
    if (std::tolower(a) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool img_is_stack_name(const char* path) {
  return path && (ends_with_ignoring_case(path, ".h5") || ends_with_ignoring_case(path, ".nxs"));
}

int img_stack_open(img_stack** stack, const char* path) {
  if (!stack || !path) return IMG_BAD_ARGUMENT;
  *stack = new (std::nothrow) img_stack{"image stacks are not supported by this build"};
  // The refused open still leaves an object that the caller must close; *stack is null here only
  // when the allocation failed.
  return *stack ? IMG_FORMAT_ERROR : IMG_NO_MEMORY;
}

int img_stack_frames(const img_stack*) { return 0; }

int img_stack_read_frame(img_stack*, int, img_object* img) {
  return img_fail(img, IMG_FORMAT_ERROR, "image stacks are not supported by this build");
}

const char* img_stack_error(const img_stack* stack) { return stack ? stack->error.c_str() : ""; }

void img_stack_close(img_stack* stack) { delete stack; }

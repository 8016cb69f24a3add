// Image stacks through the stack module: the HDF5 reader is loaded the first
// time a stack is opened (see stack_module.h). A module that cannot be
// loaded makes every stack fail to open, with the reason.

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "libimage/img_stack.h"
#include "libimage/program_modules.h"
#include "hdf5_stacks/stack_module.h"

struct img_stack {
  const stack_module* module = nullptr;  // the reader; null when it cannot be loaded
  hdf5_stack* opened = nullptr;          // the reader's stack; null without reader or memory
  std::string error;
};

namespace {

bool ends_with_ignoring_case(const char* text, const char* suffix) {
  const std::size_t length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  if (length < suffix_length) return false;
  for (std::size_t i = 0; i < suffix_length; ++i) {
    const unsigned char a = static_cast<unsigned char>(text[length - suffix_length + i]);
    if (std::tolower(a) != suffix[i]) return false;
  }
  return true;
}

// The module, loaded once; `why` it is not there. The build gives the
// place where it made the module.
const stack_module* module(std::string& why) {
  return program_module<stack_module>(stack_module_file, TAVRIK_STACK_MODULE_BUILT,
                                      stack_module_entry, why);
}

}  // namespace

// The HDF5 library does not free everything on its error paths (metadata of
// a damaged file it failed to open stays in its caches): the leak checker
// of sanitized builds would report that as ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\n"; }

bool img_is_stack_name(const char* path) {
  return path && (ends_with_ignoring_case(path, ".h5") || ends_with_ignoring_case(path, ".nxs"));
}

int img_stack_open(img_stack** stack, const char* path) {
  if (!stack) return IMG_BAD_ARGUMENT;
  *stack = new (std::nothrow) img_stack;
  if (!*stack) return IMG_NO_MEMORY;
  std::string why;
  const stack_module* functions = module(why);
  if (functions == nullptr) {
    (*stack)->error = "unsupported: the HDF5 stack reader cannot be loaded (" + why + ")";
    return IMG_FORMAT_ERROR;
  }
  (*stack)->module = functions;
  const int status = functions->open(&(*stack)->opened, path);
  if ((*stack)->opened == nullptr) (*stack)->error = "out of memory";
  return status;
}

int img_stack_frames(const img_stack* stack) {
  return stack && stack->opened ? stack->module->frames(stack->opened) : 0;
}

int img_stack_frame_dimensions(const img_stack* stack, int* slow, int* fast) {
  if (stack && stack->opened) return stack->module->frame_dimensions(stack->opened, slow, fast);
  if (slow) *slow = 0;
  if (fast) *fast = 0;
  return IMG_BAD_ARGUMENT;
}

int img_stack_read_frame(img_stack* stack, int frame, img_object* img) {
  if (!img) return IMG_BAD_ARGUMENT;
  if (!stack || !stack->opened) return img_fail(img, IMG_BAD_ARGUMENT, "no stack");
  return stack->module->read_frame(stack->opened, frame, img);
}

int img_stack_geometry(const img_stack* stack, int frame, img_object* img) {
  if (!stack || !img) return IMG_BAD_ARGUMENT;
  if (!stack->opened) return IMG_NO_TAG;
  return stack->module->geometry(stack->opened, frame, img);
}

bool img_stack_live(const img_stack* stack) {
  return stack && stack->opened && stack->module->live(stack->opened);
}

const char* img_stack_error(const img_stack* stack) {
  if (!stack) return "";
  return stack->opened ? stack->module->error(stack->opened) : stack->error.c_str();
}

void img_stack_close(img_stack* stack) {
  if (stack && stack->opened) stack->module->close(stack->opened);
  delete stack;
}

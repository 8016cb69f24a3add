#ifndef LIBIMAGE_STACK_MODULE_H_
#define LIBIMAGE_STACK_MODULE_H_

// The stack module: the HDF5 stack reader in a library of its own, loaded
// the first time a stack is opened, so that a process that screens single
// images never loads the HDF5 library and the many libraries it brings.

#include "libimage/img.h"

// The HDF5 / NeXus stack reader's stack.
struct hdf5_stack;

// The functions behind img_stack.h, one for one (see there).
struct stack_module {
  int (*open)(hdf5_stack** stack, const char* path);
  int (*frames)(const hdf5_stack* stack);
  int (*frame_dimensions)(const hdf5_stack* stack, int* slow, int* fast);
  int (*read_frame)(hdf5_stack* stack, int frame, img_object* img);
  int (*geometry)(const hdf5_stack* stack, int frame, img_object* img);
  const char* (*error)(const hdf5_stack* stack);
  void (*close)(hdf5_stack* stack);
  bool (*live)(const hdf5_stack* stack);
};

// The file name of the module, and the one function it exports.
constexpr const char* stack_module_file = "libtavrik_stacks.so";
constexpr const char* stack_module_entry = "tavrik_stack_module";
extern "C" const stack_module* tavrik_stack_module();

#endif  // LIBIMAGE_STACK_MODULE_H_

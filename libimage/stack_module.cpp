// The entry of the stack module: its functions, for the loader in
// img_stack.cpp.

#include "stack_module.h"

extern "C" __attribute__((visibility("default"))) const stack_module* tavrik_stack_module() {
  static const stack_module functions = {
      hdf5_stack_open,     hdf5_stack_frames, hdf5_stack_frame_dimensions,
      hdf5_stack_read_frame, hdf5_stack_geometry, hdf5_stack_error,
      hdf5_stack_close,
  };
  return &functions;
}

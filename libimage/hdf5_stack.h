#ifndef LIBIMAGE_HDF5_STACK_H_
#define LIBIMAGE_HDF5_STACK_H_

// The HDF5 / NeXus stack reader, as the stack module exports it: the
// functions behind img_stack.h, one for one (see there).

#include "libimage/img.h"

struct hdf5_stack;

int hdf5_stack_open(hdf5_stack** stack, const char* path);
int hdf5_stack_frames(const hdf5_stack* stack);
int hdf5_stack_frame_dimensions(const hdf5_stack* stack, int* slow, int* fast);
int hdf5_stack_read_frame(hdf5_stack* stack, int frame, img_object* img);
int hdf5_stack_geometry(const hdf5_stack* stack, int frame, img_object* img);
const char* hdf5_stack_error(const hdf5_stack* stack);
void hdf5_stack_close(hdf5_stack* stack);

#endif  // LIBIMAGE_HDF5_STACK_H_

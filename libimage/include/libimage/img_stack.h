#ifndef LIBIMAGE_IMG_STACK_H_
#define LIBIMAGE_IMG_STACK_H_

// Image stacks: one file (or a master file with its data files) holding many
// frames, each of which is an image of its own. A frame is read into an
// ordinary image object, with the same geometry tags the single-image
// readers store, so the driver treats it like any other image.

#include "libimage/img.h"

struct img_stack;

// True when the name ends in ".h5" or ".nxs" (any letter case).
bool img_is_stack_name(const char* path);

// Opens a stack. Returns 0 or an IMG_ code; `*stack` is set even on failure
// (unless memory ran out) so that img_stack_error can say why.
int img_stack_open(img_stack** stack, const char* path);

// Number of frames of an opened stack.
int img_stack_frames(const img_stack* stack);

// The frames' extents (slow, fast) of an opened stack, so that a caller can
// prepare memory before reading; 0, or IMG_BAD_ARGUMENT (both set to 0)
// when the stack did not open.
int img_stack_frame_dimensions(const img_stack* stack, int* slow, int* fast);

// Reads frame `frame` (1-based) into `img`: pixels, mask and tags. 0 or an
// IMG_ code, with img_error(img) saying why.
int img_stack_read_frame(img_stack* stack, int frame, img_object* img);

// Stores the stack's geometry tags in `img` (the shared ones, frame
// `frame`'s rotation and GEOMETRY_SOURCES) without touching its pixels.
// Works after a failed open too, once the file itself opened (a master
// whose data files are missing still tells its geometry); IMG_NO_TAG when
// the file did not open.
int img_stack_geometry(const img_stack* stack, int frame, img_object* img);

// True when the stack's file is still held by a writer in SWMR mode and was
// opened for SWMR reading: its frame count is then that of the frames whose
// pixels are stored so far, and a later open may count more.
bool img_stack_live(const img_stack* stack);

// Why the last open failed; empty when it succeeded.
const char* img_stack_error(const img_stack* stack);

// Closes the stack (null is allowed).
void img_stack_close(img_stack* stack);

#endif  // LIBIMAGE_IMG_STACK_H_

#ifndef LIBIMAGE_HDF5_STACKS_BITSHUFFLE_FRAMES_H_
#define LIBIMAGE_HDF5_STACKS_BITSHUFFLE_FRAMES_H_

#include <hdf5.h>

#include <cstddef>

// Decodes frame `frame` of `dataset` straight into `pixels` (`count` values
// of `bytes` each, native order) when the frame is stored as one chunk
// compressed by bitshuffle with LZ4 alone: the chunk is read raw and
// decoded by bitshuffle's own decoder into the caller's buffer, with no
// intermediate frame-sized buffer and no copy. False when the layout is
// another one, the decoder is not at hand or any step fails; the library's
// own read then decides, with its reasons.
bool read_bitshuffle_frame(hid_t dataset, hsize_t frame, std::size_t count, std::size_t bytes,
                           void* pixels);

#endif  // LIBIMAGE_HDF5_STACKS_BITSHUFFLE_FRAMES_H_

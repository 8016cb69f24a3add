#ifndef LIBIMAGE_HDF5_STACKS_BITSHUFFLE_FRAMES_H_
#define LIBIMAGE_HDF5_STACKS_BITSHUFFLE_FRAMES_H_

#include <hdf5.h>

#include <cstddef>

enum class bitshuffle_read {
  other_layout,  // not one bitshuffle + LZ4 chunk per frame: the library reads it
  decoded,       // the pixels are in the caller's buffer
  damaged,       // the chunk cannot be what its frame holds
};

// Decodes frame `frame` of `dataset` straight into `pixels` (`count` values
// of `bytes` each, native order) when the frame is stored as one chunk
// compressed by bitshuffle with LZ4 alone: the chunk is read raw and
// decoded by bitshuffle's own decoder into the caller's buffer, with no
// intermediate frame-sized buffer and no copy. A damaged chunk is not
// handed to the library's filter either: that filter trusts the sizes the
// chunk states and reads past its end.
bitshuffle_read read_bitshuffle_frame(hid_t dataset, hsize_t frame, std::size_t count,
                                      std::size_t bytes, void* pixels);

#endif  // LIBIMAGE_HDF5_STACKS_BITSHUFFLE_FRAMES_H_

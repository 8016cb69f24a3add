#ifndef LIBIMAGE_STREAM_DECODER_STATE_H_
#define LIBIMAGE_STREAM_DECODER_STATE_H_

// What a stream_decoder keeps from message to message: the current series
// and the buffers a frame is decoded into.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cbor_tree.h"
#include "libimage/stream.h"

struct stream_decoder::state {
  stream_decoder_options options;
  stream_cbor::tree tree;
  std::string error;
  std::shared_ptr<const stream_series> series;
  stream_image image;
  bool image_ready = false;  // the last message was an image, decoded
  // The frame's values, from malloc so that fill_image can hand the buffer
  // to the image instead of copying it; null once handed over.
  struct free_buffer {
    void operator()(int* p) const { std::free(p); }
  };
  std::unique_ptr<int[], free_buffer> pixels;
  std::size_t pixel_count = 0;
  std::vector<unsigned char> mask;
  std::vector<unsigned char> decompressed, scratch;
};

#endif  // LIBIMAGE_STREAM_DECODER_STATE_H_

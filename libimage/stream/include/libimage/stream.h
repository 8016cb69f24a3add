#ifndef LIBIMAGE_STREAM_H_
#define LIBIMAGE_STREAM_H_

// Stream V2 messages, as a detector pushes them over ZeroMQ: one CBOR map a
// message, of type "start" (the series: size, geometry, pixel mask),
// "image" (one frame of every channel) or "end". The decoder takes one
// message at a time and tells what it was; a frame's pixels are decoded into
// buffers it keeps and reuses from message to message.
//
// Everything in a message is untrusted: a message that cannot be decoded
// gives stream_kind::error with a short reason, and the decoder goes on with
// the next message as if that one had not come.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libimage/img.h"

enum class stream_kind { start, image, end, error };

// Largest frame a message may declare (as for stacks: 3.7 times an Eiger2
// 16M frame) and deepest nesting of arrays, maps and tags it may have.
constexpr std::int64_t stream_most_pixels = std::int64_t{1} << 26;
constexpr int stream_deepest_nesting = 16;

// What a start message told about its series. Numbers it did not send are
// NaN. Shared, read-only, between decoders (see stream_decoder::adopt_series).
struct stream_series {
  std::int64_t series_id = 0;
  std::string series_unique_id;
  std::vector<std::string> channels;  // as sent; may be empty
  int size_x = 0, size_y = 0;         // pixels along fast and slow
  std::string image_dtype;            // "uint16" etc., empty when not sent
  double saturation_value = NAN;      // largest valid count
  double beam_center_x = NAN, beam_center_y = NAN;  // pixels, fast and slow
  double pixel_size_x = NAN, pixel_size_y = NAN;    // m
  double detector_translation[3] = {NAN, NAN, NAN};  // m; [2] is the distance
  double incident_wavelength = NAN;                  // Å
  double omega_start = NAN, omega_increment = NAN;   // degrees
  // Channels whose pixel_mask came, and the mask of the decoder's channel
  // (one flag per pixel, slow index first; non-zero where any of the lower
  // 16 bits is set), empty when that mask was not sent or masks nothing.
  std::vector<std::string> masked_channels;
  std::string mask_channel;  // the channel `mask` is of; empty when it was not sent
  std::vector<unsigned char> mask;
};

// The frame of the last image message, in the decoder's buffers (valid until
// the next decode; the pixels until fill_image takes them).
struct stream_image {
  std::int64_t series_id = 0;
  std::string series_unique_id;
  std::int64_t image_id = 0;  // 0 for the first image of a series
  std::string channel;        // the channel decoded
  int slow = 0, fast = 0;     // extents
  const int* pixels = nullptr;  // slow * fast values; 32/64-bit values above INT_MAX clamped
  // One flag per pixel, non-zero where masked: from the series' pixel_mask,
  // else where an unsigned pixel holds its type's largest value. Null when
  // no pixel is masked.
  const unsigned char* mask = nullptr;
  // Null when the image was decoded without its start (see options).
  std::shared_ptr<const stream_series> series;
};

struct stream_decoder_options {
  std::string channel;  // the channel to decode; empty: the first one
  // Decode images whose start message was not seen (geometry then comes
  // from elsewhere); otherwise such an image is an error.
  bool images_without_start = false;
};

// What a message says it is, read without decoding its arrays, so that a
// message can be routed before it is decoded: its "type" (empty when the
// message is no CBOR map with a text type), its series_id and image_id (-1
// when absent or not integers). Nothing here is checked further.
struct stream_label {
  std::string type;
  std::int64_t series_id = -1;
  std::int64_t image_id = -1;
};
stream_label read_stream_label(const void* bytes, std::size_t size);

class stream_decoder {
 public:
  explicit stream_decoder(stream_decoder_options options = {});
  ~stream_decoder();
  stream_decoder(const stream_decoder&) = delete;
  stream_decoder& operator=(const stream_decoder&) = delete;

  // Decodes one message. A start replaces the current series; an end whose
  // series is the current one ends it.
  stream_kind decode(const void* bytes, std::size_t size);

  // Why the last decode gave stream_kind::error.
  const std::string& error() const;
  // The series of the last start message, null before one or after its end.
  std::shared_ptr<const stream_series> series() const;
  // Takes a series decoded elsewhere (another worker's decoder got its
  // start message) as the current one.
  void adopt_series(std::shared_ptr<const stream_series> series);
  // The last image decoded; also the series_id / series_unique_id of the
  // last end message. After an image message that failed, series_id and
  // image_id hold what could be read (image_id -1 when nothing) and there
  // are no pixels, so that the failure can still be named.
  const stream_image& image() const;

  // Fills `img` (cleared first) with the last image: its pixels and mask,
  // and the geometry tags the file readers store (PIXEL_SIZE, DISTANCE,
  // WAVELENGTH, BEAM_CENTER_X/Y in mm and Å, OSC_START and OSC_RANGE of
  // this image, COUNT_CUTOFF from saturation_value) with GEOMETRY_SOURCES
  // telling where each came from. 0 or an IMG_ code. The pixel buffer
  // itself goes to `img`, not a copy: image().pixels is null afterwards,
  // and a second fill of the same image is refused.
  int fill_image(img_object* img);

  struct state;  // defined by the implementation

 private:
  std::unique_ptr<state> state_;
};

#endif  // LIBIMAGE_STREAM_H_

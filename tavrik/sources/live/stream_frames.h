#ifndef TAVRIK_SOURCES_LIVE_STREAM_FRAMES_H_
#define TAVRIK_SOURCES_LIVE_STREAM_FRAMES_H_

// A worker's side of a stream: it keeps the series of the last start
// message it was handed and reads image messages as frames of it, into the
// decoder's buffers, reused from frame to frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/userdata.h"
#include "libimage/img.h"
#include "libimage/stream.h"
#include "message_file.h"
#include "sources/work_list.h"

// The options of the stream's decoder: the channel of --channel, and images
// whose start was missed taken too when the command line gives the whole
// geometry.
stream_decoder_options stream_options(const userdata& settings);

// The name of frame `image_id` of series `series_id` (image_id < 0: not
// known): ENDPOINT frame N, products STEM_NNNNNN, N = image_id + 1.
work_item stream_item(const userdata& settings, std::int64_t series_id, std::int64_t image_id);

class stream_frames {
 public:
  explicit stream_frames(const userdata& settings) : decoder_(stream_options(settings)) {}

  // Keeps the series of a start message (one the run has decoded already).
  void keep_start(const std::string& bytes);
  // Decodes one image message; read() then gives its frame or the reason
  // it cannot be screened.
  void decode_image(const std::string& bytes);
  // The same for a message in its memory file, read into a buffer kept
  // from message to message, so that a worker's memory stays the same
  // however many frames it screens.
  void decode_image(const message_file& file);
  // Once per decoded image: the frame's pixels go to `img`.
  bool read(img_object* img, std::string& reason);
  // A bound of the frame's analysis memory; 0 when it was not decoded.
  std::size_t working_set() const;
  // The frame's series; empty when the message was not decoded.
  std::optional<std::int64_t> series_id() const;
  std::optional<std::string> series_unique_id() const;

 private:
  void decode_image(const void* bytes, std::size_t size);

  stream_decoder decoder_;
  std::string failure_;  // why the last message cannot be screened; empty: it can
  std::string message_;  // the last message read from its memory file
};

#endif  // TAVRIK_SOURCES_LIVE_STREAM_FRAMES_H_

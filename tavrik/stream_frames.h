#ifndef TAVRIK_STREAM_FRAMES_H_
#define TAVRIK_STREAM_FRAMES_H_

// A worker's side of a stream: it keeps the series of the last start
// message it was handed and screens image messages as frames of it.

#include <string>

#include "libimage/stream.h"
#include "outcome.h"
#include "userdata.h"
#include "vazevedi/diffimage.h"
#include "work_list.h"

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
  // Decodes, analyses and reports one image message named as `item`.
  item_outcome screen(const work_item& item, const std::string& bytes,
                      Kelvo::diffimage& analysis, const userdata& settings);

 private:
  stream_decoder decoder_;
};

#endif  // TAVRIK_STREAM_FRAMES_H_

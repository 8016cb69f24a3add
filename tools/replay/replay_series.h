#ifndef TOOLS_REPLAY_REPLAY_SERIES_H_
#define TOOLS_REPLAY_REPLAY_SERIES_H_

// The frames of image files and stacks as one Stream V2 series, encoded
// whole before any is sent: a start message (geometry from the first
// frame's tags in Stream V2 units, its mask as pixel_mask), one image
// message per frame, an end message.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_encoding.h"

struct replay_options {
  stream_encoding::compression how = stream_encoding::compression::bslz4;
  double overload = NAN;  // saturation_value when the files give no count cutoff
  std::string channel = "threshold_1";
};

struct encoded_series {
  std::vector<unsigned char> start, end;
  std::vector<std::vector<unsigned char>> images;
};

// Reads and encodes every frame of `paths`; "" or the reason.
std::string encode_files(const std::vector<std::string>& paths, const replay_options& options,
                         encoded_series* series);

// Gives every message series number `id` (its series_id, and the last
// digits of its series_unique_id), in place.
void set_series_number(encoded_series* series, std::int64_t id);

#endif  // TOOLS_REPLAY_REPLAY_SERIES_H_

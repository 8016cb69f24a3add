// Image messages of a stream read as frames.

#include "stream_frames.h"

#include "sources/item_reader.h"

// Turns the settings into decoder options and work items, and stream messages into frames. Start
// messages go to the decoder through keep_start(); each decode_image() then leaves either an image
// in decoder_ or a reason in failure_. read(), working_set() and the series getters look at
// failure_ first and answer for the message decoded last, so they belong after a decode_image().
stream_decoder_options stream_options(const userdata& settings) {
  stream_decoder_options options;
  options.channel = settings.stream_channel;
  options.images_without_start = settings.pixel_size > 0 && settings.distance > 0 &&
                                 settings.wavelength > 0 && settings.beam_x >= 0 &&
                                 settings.beam_y >= 0;
  return options;
}

work_item stream_item(const userdata& settings, std::int64_t series_id, std::int64_t image_id) {
  work_item item;
  item.file = settings.stream_endpoint;
  const std::string stem =
      settings.stream_name.empty() ? "series_" + std::to_string(series_id) : settings.stream_name;
  // Frames count from 1, since 0 marks a single image: image 0 becomes frame 1, and 999999998 the
  // last, 999999999. An id outside the range leaves the frame unset and the stem without a number.
  if (image_id >= 0 && image_id < 999999999) {
    item.frame = static_cast<int>(image_id + 1);
    item.stem = stem_in_outdir(frame_stem(stem, item.frame), settings.outdir);
  } else {
    item.stem = stem_in_outdir(stem, settings.outdir);
  }
  return item;
}

void stream_frames::keep_start(const std::string& bytes) {
  decoder_.decode(bytes.data(), bytes.size());
}

void stream_frames::decode_image(const std::string& bytes) {
  decode_image(bytes.data(), bytes.size());
}

void stream_frames::decode_image(const message_file& file) {
  std::string reason;
  if (!read_message(file, message_, reason)) {
    // The decoder has not seen this message and may still hold an earlier image; failure_ keeps
    // the other methods from reporting that one.
    failure_ = reason;
    return;
  }
  decode_image(message_.data(), message_.size());
}

void stream_frames::decode_image(const void* bytes, std::size_t size) {
  const stream_kind kind = decoder_.decode(bytes, size);
  // Cleared on each decode, so one bad message does not fail the next.
  failure_.clear();
  if (kind == stream_kind::error) {
    failure_ = decoder_.error();
  } else if (kind != stream_kind::image) {
    failure_ = "not an image message";
  }
}

bool stream_frames::read(img_object* img, std::string& reason) {
  if (!failure_.empty()) {
    reason = failure_;
    return false;
  }
  if (decoder_.fill_image(img) == 0) return true;
  reason = "the frame cannot be held (out of memory)";
  return false;
}

std::size_t stream_frames::working_set() const {
  if (!failure_.empty()) return 0;
  return frame_working_set(decoder_.image().slow, decoder_.image().fast);
}

std::optional<std::int64_t> stream_frames::series_id() const {
  if (!failure_.empty()) return std::nullopt;
  return decoder_.image().series_id;
}

std::optional<std::string> stream_frames::series_unique_id() const {
  if (!failure_.empty()) return std::nullopt;
  return decoder_.image().series_unique_id;
}

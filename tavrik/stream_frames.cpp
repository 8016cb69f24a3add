// Image messages of a stream screened as frames.

#include "stream_frames.h"

#include "frame_source.h"
#include "run_image.h"

// Feeds stream messages through one decoder and screens the images as frames. stream_options sets
// that decoder up at construction, keep_start hands it a start message, and screen relies on the
// series it then holds, so a start has to be passed on before its images. stream_item supplies the
// names under which results are reported.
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
  // The bound keeps N within nine digits and an int: 999999998 gives frame 999999999. Other ids
  // leave frame at 0 and the stem unnumbered.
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

item_outcome stream_frames::screen(const work_item& item, const std::string& bytes,
                                   Kelvo::diffimage& analysis, const userdata& settings) {
  const stream_kind kind = decoder_.decode(bytes.data(), bytes.size());
  const stream_image& image = decoder_.image();
  std::string failure;
  if (kind == stream_kind::error) {
    failure = decoder_.error();
  } else if (kind != stream_kind::image) {
    failure = "not an image message";
  }
  const std::size_t working_set = failure.empty() ? frame_working_set(image.slow, image.fast) : 0;
  // A decoding failure is returned from the callback, so a bad message still goes through
  // run_image_read and yields an outcome.
  item_outcome outcome = run_image_read(
      item, analysis, settings, working_set, [&](img_object* img, std::string& reason) {
        if (!failure.empty()) {
          reason = failure;
          return false;
        }
        if (decoder_.fill_image(img) == 0) return true;
        reason = "the frame cannot be held (out of memory)";
        return false;
      });
  // Only a decoded image has series fields to copy.
  if (failure.empty()) {
    outcome.series_id = image.series_id;
    outcome.series_unique_id = image.series_unique_id;
  }
  return outcome;
}

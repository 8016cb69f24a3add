// libFuzzer target for the Stream V2 message decoder: each input is one
// message, given to a decoder that has seen a start of 12 x 16 frames and to
// one that takes images without a start; a decoded image is filled into an
// image object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libimage/img_ptr.h"
#include "libimage/stream.h"
#include "stream_encoding.h"

namespace {

using namespace stream_encoding;

// The start the seeds' images belong to (tavrik-replay --save of a 12 x 16
// generator frame): series 1 of the replayer's numbering is not needed, as
// the lenient decoder takes any series.
const std::vector<unsigned char>& start_message() {
  static const std::vector<unsigned char> start = [] {
    fields f;
    f.emplace_back("type", text("start"));
    f.emplace_back("series_id", integer(1));
    f.emplace_back("image_size_x", integer(16));
    f.emplace_back("image_size_y", integer(12));
    f.emplace_back("pixel_size_x", real(75e-6));
    f.emplace_back("saturation_value", integer(60000));
    return serialize(map_of(std::move(f)));
  }();
  return start;
}

void check(stream_decoder& decoder, const std::uint8_t* data, std::size_t size) {
  if (decoder.decode(data, size) != stream_kind::image) return;
  const stream_image& image = decoder.image();
  if (!image.pixels || image.slow <= 0 || image.fast <= 0) std::abort();
  img_ptr img = make_img();
  if (img && decoder.fill_image(img.get()) == IMG_OK &&
      (img->size[0] != image.slow || img->size[1] != image.fast)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  stream_decoder after_start;
  const std::vector<unsigned char>& start = start_message();
  if (after_start.decode(start.data(), start.size()) != stream_kind::start) std::abort();
  check(after_start, data, size);
  stream_decoder_options options;
  options.images_without_start = true;
  stream_decoder lenient(options);
  check(lenient, data, size);
  return 0;
}

// A decoded frame as an image object, with the geometry tags and units the
// file readers use, so that a frame from the network is screened like the
// same frame read from a file.

#include <cmath>
#include <cstring>
#include <string>

#include "decoder_state.h"
#include "libimage/stream.h"

namespace {

// Stores `value` under `name` when the start message gave it, as the CBF
// reader stores its header's numbers.
int store_number(img_object* img, const char* name, double value) {
  if (!std::isfinite(value)) return IMG_OK;
  return img_set_number(img, name, "%.10g", value);
}

std::string source_of(double value, const char* field, const char* unit) {
  if (!std::isfinite(value)) return "absent";
  return std::string("start message ") + field + " (" + unit + ")";
}

// tavrik's x runs along the slow index: the message's y (slow) centre is our
// X, converted with the slow pixel size as the CBF reader does.
int store_geometry(const stream_series& s, std::int64_t image_id, img_object* img) {
  const double fast_mm = s.pixel_size_x * 1000.0;
  const double slow_mm = std::isfinite(s.pixel_size_y) ? s.pixel_size_y * 1000.0 : fast_mm;
  int status = store_number(img, "PIXEL_SIZE", fast_mm);
  status |= store_number(img, "DISTANCE", s.detector_translation[2] * 1000.0);
  status |= store_number(img, "WAVELENGTH", s.incident_wavelength);
  status |= store_number(img, "BEAM_CENTER_X", s.beam_center_y * slow_mm);
  status |= store_number(img, "BEAM_CENTER_Y", s.beam_center_x * fast_mm);
  const bool increment = std::isfinite(s.omega_increment);
  if (increment || image_id == 0) {
    const double step = increment ? static_cast<double>(image_id) * s.omega_increment : 0.0;
    status |= store_number(img, "OSC_START", s.omega_start + step);
  }
  status |= store_number(img, "OSC_RANGE", s.omega_increment);
  status |= store_number(img, "COUNT_CUTOFF", s.saturation_value);
  return status;
}

std::string geometry_sources(const stream_series& s, const std::string& channel) {
  const std::string mask = s.mask_channel == channel
                               ? "start message pixel_mask of channel \"" + channel + "\""
                               : "none (no pixel_mask; pixels at the largest stored value are masked)";
  return "pixel size: " + source_of(s.pixel_size_x, "pixel_size_x", "m") +
         "; distance: " + source_of(s.detector_translation[2], "detector_translation[2]", "m") +
         "; wavelength: " + source_of(s.incident_wavelength, "incident_wavelength", "angstrom") +
         "; beam centre x (slow): " + source_of(s.beam_center_y, "beam_center_y", "pixels") +
         "; beam centre y (fast): " + source_of(s.beam_center_x, "beam_center_x", "pixels") +
         "; count cutoff: " + source_of(s.saturation_value, "saturation_value", "counts") +
         "; rotation: " + source_of(s.omega_start, "goniometer omega start", "deg") +
         ", range: " + source_of(s.omega_increment, "goniometer omega increment", "deg") +
         "; mask: " + mask;
}

}  // namespace

int stream_decoder::fill_image(img_object* img) {
  state& st = *state_;
  if (!img || !st.image_ready || !st.pixels) return IMG_BAD_ARGUMENT;
  stream_image& image = st.image;
  img_set_tags(img, 0);
  img->error[0] = '\0';
  if (img_adopt_pixels(img, st.pixels.get(), image.slow, image.fast) != IMG_OK) {
    return img_fail(img, IMG_BAD_ARGUMENT, "the frame's extents do not fit an image");
  }
  st.pixels.release();
  st.pixel_count = 0;
  st.image_ready = false;
  image.pixels = nullptr;
  const std::size_t count = static_cast<std::size_t>(image.slow) * image.fast;
  if (image.mask) {
    if (img_allocate_mask(img) != IMG_OK) return img_fail(img, IMG_NO_MEMORY, "out of memory for the mask");
    std::memcpy(img->mask, image.mask, count);
  }
  if (!image.series) {
    return img_set_field(img, "GEOMETRY_SOURCES", "no start message: geometry absent");
  }
  int status = store_geometry(*image.series, image.image_id, img);
  status |= img_set_field(img, "GEOMETRY_SOURCES", geometry_sources(*image.series, image.channel).c_str());
  return status;
}

// RGB pictures compressed with libjpeg's standard settings.

#include "jpeg_encoder.h"

#include <cerrno>
#include <vector>

#include <jpeglib.h>

#include "whole_files/whole_file.h"

namespace {

// The library clamps the quality to 1..100 itself; clamping first keeps the
// conversion to int defined for any real number.
int jpeg_quality_of(double quality) {
  if (!(quality > 0.0)) return 0;  // NaN too
  if (quality >= 100.0) return 100;
  return static_cast<int>(quality);
}

// One sample of every component per pixel: no chroma halving.
void keep_full_colour_resolution(jpeg_compress_struct& cinfo) {
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

}  // namespace

void encode_rgb_jpeg(std::FILE* file, std::size_t width, std::size_t height,
                     const jpeg_settings& settings, const scanline_painter& paint) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (settings.full_colour_resolution) keep_full_colour_resolution(cinfo);
  jpeg_stdio_dest(&cinfo, file);
  jpeg_set_quality(&cinfo, jpeg_quality_of(settings.quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> scanline(3 * width);
  while (cinfo.next_scanline < cinfo.image_height) {
    paint(cinfo.next_scanline, scanline.data());
    JSAMPROW row = scanline.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

int write_rgb_jpeg_file(const std::string& path, std::size_t width, std::size_t height,
                        const jpeg_settings& settings, const scanline_painter& paint,
                        bool& opened) {
  whole_file target(path);
  std::FILE* file = target.ok() ? fdopen(target.release_fd(), "wb") : nullptr;
  opened = file != nullptr;
  if (file == nullptr) {
    target.fail(errno);
    return target.error();
  }
  if (width > 0 && height > 0) encode_rgb_jpeg(file, width, height, settings, paint);
  // fclose writes what is still buffered, so its failure is a write failure.
  const bool written = std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  target.commit(written && closed);
  return target.error();
}

#ifndef TAVRIK_JPEG_ENCODER_H_
#define TAVRIK_JPEG_ENCODER_H_

// Compression of an RGB picture with libjpeg, one scanline at a time, for
// every renderer of pictures.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Fills scanline `line` of the picture: width RGB pixels, 3 bytes each.
using scanline_painter = std::function<void(std::size_t line, unsigned char* scanline)>;

struct jpeg_settings {
  double quality = 60.0;  // clamped to 0..100
  // Keep colour at full resolution instead of halving it both ways, so that
  // a mark one pixel wide keeps its colour.
  bool full_colour_resolution = false;
};

// Compresses a width x height picture into `file`. Errors go to the
// library's standard error manager, which reports them and ends the process.
void encode_rgb_jpeg(std::FILE* file, std::size_t width, std::size_t height,
                     const jpeg_settings& settings, const scanline_painter& paint);

// Writes the picture as the whole file `path` (under a temporary name,
// renamed into place once complete); a picture without pixels leaves the
// file empty, since the library has none to compress. 0, or the errno of
// the failure; `opened` tells whether the file could be created at all.
int write_rgb_jpeg_file(const std::string& path, std::size_t width, std::size_t height,
                        const jpeg_settings& settings, const scanline_painter& paint,
                        bool& opened);

#endif  // TAVRIK_JPEG_ENCODER_H_

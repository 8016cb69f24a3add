#ifndef TAVRIK_JPEG_ENCODER_H_
#define TAVRIK_JPEG_ENCODER_H_

// Compression of an RGB picture with libjpeg, one scanline at a time, for
// every renderer of pictures.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "whole_files/whole_file.h"

// Fills scanline `line` of the picture: width RGB pixels, 3 bytes each.
using scanline_painter = std::function<void(std::size_t line, unsigned char* scanline)>;

struct jpeg_settings {
  double quality = 60.0;  // clamped to 0..100
  // Keep colour at full resolution instead of halving it both ways, so that
  // a mark one pixel wide keeps its colour.
  bool full_colour_resolution = false;
};

// A JPEG file written whole in two steps, so that the compression may run on
// another thread while the caller keeps the order of its lines and files:
// compress() fills the temporary file, commit() puts it in place. A file
// dropped before commit() leaves nothing behind.
class jpeg_file {
 public:
  // Creates the temporary file.
  explicit jpeg_file(const std::string& path);
  ~jpeg_file();
  jpeg_file(const jpeg_file&) = delete;
  jpeg_file& operator=(const jpeg_file&) = delete;

  // Whether the file could be created at all.
  bool opened() const { return opened_; }
  // Compresses the picture and closes the file (nothing when not opened); a
  // picture without pixels leaves the file empty, since the library has
  // none to compress. Call once.
  void compress(std::size_t width, std::size_t height, const jpeg_settings& settings,
                const scanline_painter& paint);
  // Puts the file in place: 0, or the errno of the failure. A picture the
  // library could not compress ends the process as the library's own error
  // handler does: its message on standard error, exit status 1.
  int commit();

 private:
  whole_file target_;
  std::FILE* file_ = nullptr;
  bool opened_ = false;
  bool written_ = false;
  int write_error_ = 0;  // errno of a failed write or close
  std::string library_failure_;
};

// Writes the picture as the whole file `path` (both steps of jpeg_file).
// 0, or the errno of the failure; `opened` tells whether the file could be
// created at all.
int write_rgb_jpeg_file(const std::string& path, std::size_t width, std::size_t height,
                        const jpeg_settings& settings, const scanline_painter& paint,
                        bool& opened);

#endif  // TAVRIK_JPEG_ENCODER_H_

#ifndef TAVRIK_PREVIEW_PICTURE_H_
#define TAVRIK_PREVIEW_PICTURE_H_

// The preview of an analysed image: a picture at most preview_side pixels on
// its longer side that a person can read at a glance, with the marks of the
// marked picture drawn over it.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "vazevedi/diffimage.h"

constexpr std::size_t preview_side = 1024;

// How an nx x ny image shrinks: each block of block x block pixels becomes
// one preview pixel; the last blocks of a line or column may be partial.
struct preview_layout {
  std::size_t block = 1;
  std::size_t lines = 0;    // preview pixels along x (scanlines)
  std::size_t columns = 0;  // preview pixels along y
};

preview_layout preview_layout_of(std::size_t nx, std::size_t ny);

// The grey window of a preview: from the median to the 99.5th percentile of
// the unmasked pixels. `valid` is false when every pixel is masked.
struct preview_window {
  int lower = 0;
  int upper = 0;
  bool valid = false;
};

// `mask`: empty, or one byte per pixel at x * ny + y, non-zero = masked.
preview_window preview_window_of(const std::vector<std::vector<int>>& pixels,
                                 const std::vector<std::uint8_t>& mask);

// Writes the preview of `image` with `marks` (the marked picture's list)
// as the whole file file_name. 0, or the errno of the failure (the caller
// records it among the products that could not be written).
int write_preview(const std::string& file_name, const Kelvo::diffimage& image,
                  const std::list<Kelvo::point>& marks);

#endif  // TAVRIK_PREVIEW_PICTURE_H_

#ifndef TESTS_VAZEVEDI_IMAGE_FIXTURE_H_
#define TESTS_VAZEVEDI_IMAGE_FIXTURE_H_

// Loads a small hand-made image into an analysis object through the same
// steps as the driver: header geometry, then the [x][y] pixels.

#include <functional>
#include <vector>

#include "vazevedi/diffimage.h"

// value(x, y) gives each pixel; the beam is at (beam_x, beam_y) mm with
// 0.1 mm pixels at 100 mm and a wavelength of 1 Å.
inline void load_image(Kelvo::diffimage& d, int w, int h,
                       const std::function<int(int, int)>& value, double beam_x,
                       double beam_y) {
  std::vector<int> pixels(static_cast<std::size_t>(w) * h);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) pixels[static_cast<std::size_t>(x) * h + y] = value(x, y);
  d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, beam_x, beam_y);
  d.set_imagedata(pixels.data(), w, h);
}

#endif  // TESTS_VAZEVEDI_IMAGE_FIXTURE_H_

// Previews: each block of pixels shrinks to its largest unmasked value (so a
// spot one pixel wide survives), shown in inverted grey on a square-root
// scale over a window from the median to the 99.5th percentile, masked
// blocks in the masked colour, the marks of the marked picture on top.

#include "preview_picture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include "jpeg_encoder.h"
#include "markimage.h"
#include "picture_colours.h"

namespace {

// Fine enough that a one-pixel mark keeps its colour after compression.
constexpr double preview_quality = 90.0;

constexpr unsigned char white = 255;
constexpr unsigned char black = 0;

bool is_masked(const std::vector<std::uint8_t>& mask, std::size_t x, std::size_t y,
               std::size_t ny) {
  return !mask.empty() && mask[x * ny + y] != 0;
}

// The mask applies only when it has a byte for every pixel.
const std::vector<std::uint8_t>& usable_mask(const std::vector<std::uint8_t>& mask,
                                             std::size_t nx, std::size_t ny) {
  static const std::vector<std::uint8_t> no_mask;
  return mask.size() >= nx * ny ? mask : no_mask;
}

std::size_t row_length(const std::vector<std::vector<int>>& pixels, std::size_t x,
                       std::size_t ny) {
  return std::min(ny, pixels[x].size());
}

// The largest unmasked value of every block; a block with none stays masked.
struct block_maxima {
  std::vector<int> value;
  std::vector<bool> has_value;
};

block_maxima block_maxima_of(const std::vector<std::vector<int>>& pixels,
                             const std::vector<std::uint8_t>& mask, std::size_t ny,
                             const preview_layout& layout) {
  block_maxima maxima;
  maxima.value.assign(layout.lines * layout.columns, INT_MIN);
  maxima.has_value.assign(layout.lines * layout.columns, false);
  for (std::size_t x = 0; x < pixels.size(); ++x) {
    const std::size_t first = (x / layout.block) * layout.columns;
    const std::size_t n = row_length(pixels, x, ny);
    for (std::size_t y = 0; y < n; ++y) {
      if (is_masked(mask, x, y, ny)) continue;
      const std::size_t cell = first + y / layout.block;
      maxima.value[cell] = std::max(maxima.value[cell], pixels[x][y]);
      maxima.has_value[cell] = true;
    }
  }
  return maxima;
}

// Inverted grey on a square-root scale: the lower bound and below are
// white, the upper bound and above black. A window without width shows
// only what lies above it, in black.
unsigned char grey_of(int value, const preview_window& window) {
  if (value <= window.lower) return white;
  if (value >= window.upper) return black;
  const double span = static_cast<double>(window.upper) - window.lower;
  const double level = std::sqrt((static_cast<double>(value) - window.lower) / span);
  return static_cast<unsigned char>(255 - static_cast<int>(std::lround(255.0 * level)));
}

bool is_spot_code(int code) {
  return code == MARK_SINGLE_SPOT || code == MARK_NEIGHBOUR_SPOT ||
         code == MARK_MULTI_MAX_SPOT || code == MARK_OVERLOADED_SPOT;
}

// The mark colour of every preview pixel (0: none) as an index into the
// colours seen. Plain maxima are left out: thousands of them would cover
// the shrunken picture. Circles and rings go first and spots over them, so
// that a ring never hides a spot; within each pass, later marks win, as in
// the marked picture.
struct mark_overlay {
  std::vector<unsigned char> code;  // minus the mark code, 0 for none
};

mark_overlay overlay_of(const std::list<Kelvo::point>& marks, std::size_t nx, std::size_t ny,
                        const preview_layout& layout) {
  mark_overlay overlay;
  overlay.code.assign(layout.lines * layout.columns, 0);
  for (const bool spots_pass : {false, true}) {
    for (const Kelvo::point& p : marks) {
      if (p.value == MARK_MAXIMUM || is_spot_code(p.value) != spots_pass) continue;
      rgb unused;
      if (!mark_colour(p.value, unused)) continue;
      if (p.x < 0 || p.y < 0 || static_cast<std::size_t>(p.x) >= nx ||
          static_cast<std::size_t>(p.y) >= ny)
        continue;
      const std::size_t cell = (static_cast<std::size_t>(p.x) / layout.block) * layout.columns +
                               static_cast<std::size_t>(p.y) / layout.block;
      overlay.code[cell] = static_cast<unsigned char>(-p.value);
    }
  }
  return overlay;
}

void paint_line(std::size_t line, const block_maxima& maxima, const mark_overlay& overlay,
                const preview_window& window, std::size_t columns, unsigned char* scanline) {
  for (std::size_t column = 0; column < columns; ++column) {
    const std::size_t cell = line * columns + column;
    unsigned char* pixel = scanline + 3 * column;
    rgb colour;
    if (overlay.code[cell] != 0 && mark_colour(-static_cast<int>(overlay.code[cell]), colour)) {
      paint_pixel(pixel, colour);
    } else if (!maxima.has_value[cell]) {
      paint_pixel(pixel, masked_pixel_colour);
    } else {
      const unsigned char g = grey_of(maxima.value[cell], window);
      paint_pixel(pixel, {g, g, g});
    }
  }
}


}  // namespace

preview_layout preview_layout_of(std::size_t nx, std::size_t ny) {
  preview_layout layout;
  const std::size_t longer = std::max(nx, ny);
  layout.block = std::max<std::size_t>(1, (longer + preview_side - 1) / preview_side);
  layout.lines = (nx + layout.block - 1) / layout.block;
  layout.columns = (ny + layout.block - 1) / layout.block;
  return layout;
}

preview_window preview_window_of(const std::vector<std::vector<int>>& pixels,
                                 const std::vector<std::uint8_t>& mask) {
  const std::size_t nx = pixels.size();
  const std::size_t ny = nx > 0 ? pixels[0].size() : 0;
  const std::vector<std::uint8_t>& used_mask = usable_mask(mask, nx, ny);
  std::vector<int> values;
  values.reserve(nx * ny);
  for (std::size_t x = 0; x < nx; ++x) {
    const std::size_t n = row_length(pixels, x, ny);
    for (std::size_t y = 0; y < n; ++y) {
      if (!is_masked(used_mask, x, y, ny)) values.push_back(pixels[x][y]);
    }
  }
  preview_window window;
  if (values.empty()) return window;
  const auto value_of_rank = [&values](double fraction) {
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
  };
  window.upper = value_of_rank(0.995);
  window.lower = value_of_rank(0.5);
  window.valid = true;
  return window;
}

int write_preview(const std::string& file_name, const Kelvo::diffimage& image,
                  const std::list<Kelvo::point>& marks) {
  const std::vector<std::vector<int>>& pixels = image.pixelvalue;
  const std::size_t nx = pixels.size();
  const std::size_t ny = nx > 0 ? pixels[0].size() : 0;
  const preview_layout layout = preview_layout_of(nx, ny);
  const std::vector<std::uint8_t>& mask = usable_mask(image.pixelmask, nx, ny);
  const preview_window window = preview_window_of(pixels, mask);
  const block_maxima maxima = block_maxima_of(pixels, mask, ny, layout);
  const mark_overlay overlay = overlay_of(marks, nx, ny, layout);
  jpeg_settings settings;
  settings.quality = preview_quality;
  settings.full_colour_resolution = true;
  bool opened = false;
  const std::size_t columns = nx > 0 && ny > 0 ? layout.columns : 0;
  return write_rgb_jpeg_file(
      file_name, columns, layout.lines, settings,
      [&](std::size_t line, unsigned char* scanline) {
        paint_line(line, maxima, overlay, window, layout.columns, scanline);
      },
      opened);
}

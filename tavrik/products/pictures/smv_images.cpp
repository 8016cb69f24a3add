// SMV output images: an [x][y] image copied or rescaled into the pixel buffer
// of the image object it was read from, marks burnt in, then written as SMV.

#include "smv_images.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstddef>
#include <iostream>

#include "markimage.h"
#include "whole_files/whole_file.h"
#include "vazevedi/number_rules.h"

namespace {

// Pixel value burnt in for a mark code; false for the codes that leave the
// pixel as it is (the resolution circles and unknown codes).
bool mark_pixel_value(int code, int& value) {
  switch (code) {
    case MARK_MAXIMUM:
      value = 0;
      return true;
    case MARK_ICE_RING:
    case MARK_SINGLE_SPOT:
    case MARK_NEIGHBOUR_SPOT:
    case MARK_MULTI_MAX_SPOT:
    case MARK_OVERLOADED_SPOT:
    case MARK_OVERLOADED_MAXIMUM:
      value = 65535;
      return true;
    default:
      return false;
  }
}

using Kelvo::truncate_to_int;  // the SMV writer clamps to 0..65535 anyway

int direct_value(int value) { return value; }
int direct_value(double value) { return truncate_to_int(value); }

// Where the source image goes in the object's pixel buffer: pixel (x, y) at
// x * ny + y, as long as that lies inside the buffer.
struct pixel_buffer {
  int* pixels = nullptr;
  std::size_t count = 0;
  std::size_t ny = 0;

  int* at(std::size_t x, std::size_t y) const {
    const std::size_t position = x * ny + y;
    return position < count ? pixels + position : nullptr;
  }
};

pixel_buffer buffer_of(img_object* img, std::size_t ny) {
  pixel_buffer buffer;
  buffer.ny = ny;
  if (img == nullptr || img->image == nullptr || img->size[0] <= 0 || img->size[1] <= 0) {
    return buffer;
  }
  buffer.pixels = img->image;
  buffer.count = static_cast<std::size_t>(img->size[0]) * static_cast<std::size_t>(img->size[1]);
  return buffer;
}

template <typename T>
void copy_direct(const std::vector<std::vector<T>>& image, const pixel_buffer& buffer) {
  for (std::size_t x = 0; x < image.size(); ++x) {
    const std::vector<T>& row = image[x];
    const std::size_t n = std::min(row.size(), buffer.ny);
    for (std::size_t y = 0; y < n; ++y) {
      if (int* pixel = buffer.at(x, y)) *pixel = direct_value(row[y]);
    }
  }
}

// Rescales to 0 .. 32767 over [vmin, vmax], a range that always holds 0.
// NaN values take no part in the range and are written as 0; an image with
// no range (0 everywhere) is written as 0 everywhere.
template <typename T>
void copy_rescaled(const std::vector<std::vector<T>>& image, const pixel_buffer& buffer) {
  double vmax = 0.0;
  double vmin = 0.0;
  for (const std::vector<T>& row : image) {
    for (const T v : row) {
      const double value = static_cast<double>(v);
      if (value > vmax) vmax = value;
      if (value < vmin) vmin = value;
    }
  }
  const double scale = 32767 / (vmax - vmin);
  const bool no_range = !(vmax > vmin);
  for (std::size_t x = 0; x < image.size(); ++x) {
    const std::vector<T>& row = image[x];
    const std::size_t n = std::min(row.size(), buffer.ny);
    for (std::size_t y = 0; y < n; ++y) {
      int* pixel = buffer.at(x, y);
      if (pixel == nullptr) continue;
      *pixel = no_range ? 0 : truncate_to_int((static_cast<double>(row[y]) - vmin) * scale);
    }
  }
}

// Masked pixels (module gaps, bad pixels) of a rescaled image are 0.
void clear_masked(const img_object* img, const pixel_buffer& buffer) {
  if (img == nullptr || img->mask == nullptr) return;
  for (std::size_t k = 0; k < buffer.count; ++k) {
    if (img->mask[k]) buffer.pixels[k] = 0;
  }
}

// A frame of a photon-counting detector (one with masked pixels, or a count
// cutoff in its header) whose values 16 unsigned bits cannot hold is written
// with 32-bit signed pixels, so that no count is clipped and masked pixels
// keep their negative value. SMV and MAR images always keep 16 bits.
bool needs_signed_pixels(const img_object* img, const pixel_buffer& buffer) {
  if (buffer.pixels == nullptr) return false;
  if (img->mask != nullptr) return true;
  if (img_get_field(img, "COUNT_CUTOFF") == nullptr) return false;
  for (std::size_t k = 0; k < buffer.count; ++k) {
    if (buffer.pixels[k] < 0 || buffer.pixels[k] > 65535) return true;
  }
  return false;
}

// Later marks overwrite earlier ones at the same pixel; marks outside the
// image or the buffer are skipped.
void burn_in_marks(const std::list<Kelvo::point>& marks, std::size_t nx,
                   const pixel_buffer& buffer) {
  for (const Kelvo::point& p : marks) {
    int value;
    if (!mark_pixel_value(p.value, value)) continue;
    if (p.x < 0 || p.y < 0) continue;
    const auto x = static_cast<std::size_t>(p.x);
    const auto y = static_cast<std::size_t>(p.y);
    if (x >= nx || y >= buffer.ny) continue;
    if (int* pixel = buffer.at(x, y)) *pixel = value;
  }
}

}  // namespace

template <typename T>
int write_smvimg(const std::string& file_name, img_object* img,
                  const std::vector<std::vector<T>>& image,
                  const std::list<Kelvo::point>& marks, bool direct) {
  const std::size_t nx = image.size();
  const std::size_t ny = nx > 0 ? image[0].size() : 0;
  const pixel_buffer buffer = buffer_of(img, ny);
  if (direct) {
    copy_direct(image, buffer);
  } else {
    copy_rescaled(image, buffer);
    clear_masked(img, buffer);
  }
  burn_in_marks(marks, nx, buffer);
  // The reader writes by path: it rewrites the temporary file, which then
  // goes into place whole.
  whole_file target(file_name);
  target.close_for_path_writer();
  const char* path = target.temp_path().c_str();
  errno = 0;
  int status = -1;
  if (target.ok()) {
    // 16: two-byte unsigned pixels.
    status = direct && needs_signed_pixels(img, buffer) ? img_write_smv_signed(img, path)
                                                        : img_write_smv(img, path, 16);
  }
  if (!target.commit(status == 0)) {
    std::cout << "Error in writing " << file_name << std::endl;
  }
  return target.error();
}

template int write_smvimg<int>(const std::string&, img_object*,
                                const std::vector<std::vector<int>>&,
                                const std::list<Kelvo::point>&, bool);
template int write_smvimg<double>(const std::string&, img_object*,
                                   const std::vector<std::vector<double>>&,
                                   const std::list<Kelvo::point>&, bool);

// JPEG rendering of an [x][y] image: inverted grey levels through a power
// curve over a display window, coloured marks, compression with libjpeg.

#include "jpeg_writer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <immintrin.h>
#include <memory>

#include "markimage.h"
#include "picture_colours.h"
#include "whole_files/whole_file.h"

namespace {

constexpr unsigned char white = 255;
constexpr unsigned char black = 0;

// value^exponent, extended to negative values with the sign kept, so that
// signal heights below zero stay in order below the positive ones.
double signed_power(double value, double exponent) {
  if (value < 0.0) return -std::pow(-value, exponent);
  return std::pow(value, exponent);
}

// Grey byte of one value: level = trunc(value^exponent * scale + offset),
// clamped to 0..255 while still a real number (so no NaN or huge value is
// converted), then inverted: strong signal is dark on a light background.
class grey_mapping {
 public:
  grey_mapping(int lower, int upper, double exponent)
      : upper_(upper), exponent_(exponent) {
    const double p_lo = signed_power(lower, exponent);
    const double p_hi = signed_power(upper, exponent);
    scale_ = 255.0 / (p_hi - p_lo);
    offset_ = -(scale_ * p_lo);
    // Equal bounds (or a curve that does not rise over the window) have no
    // grey scale: then only values above the upper bound are black.
    threshold_only_ = !(p_hi > p_lo) || !std::isfinite(scale_) || !std::isfinite(offset_);
  }

  unsigned char grey(double value) const {
    if (threshold_only_) return value > upper_ ? black : white;  // NaN: white
    const double level = signed_power(value, exponent_) * scale_ + offset_;
    if (!(level > 0.0)) return white;  // NaN too
    if (level >= 255.0) return black;
    return static_cast<unsigned char>(255 - static_cast<int>(level));
  }

  bool threshold_only() const { return threshold_only_; }

 private:
  double upper_;
  double exponent_;
  double scale_ = 0.0;
  double offset_ = 0.0;
  bool threshold_only_ = false;
};

// Writes the grey bytes of one row of doubles.
void render_row(const std::vector<double>& row, std::size_t ny, const grey_mapping& mapping,
                unsigned char* out) {
  for (std::size_t y = 0; y < ny; ++y) {
    const unsigned char g = mapping.grey(row[y]);
    out[3 * y] = out[3 * y + 1] = out[3 * y + 2] = g;
  }
}

// The table's entries of eight values at a time, for values[0 .. n) while
// at least two values follow the eight: each group's 24 bytes go out as two
// 16-byte stores, whose last 4 bytes the next group (or the caller, which
// goes on from the returned position) overwrites. Values are clamped to
// below .. top, entry 0 being that of `below`.
__attribute__((target("avx2"))) std::size_t render_eights(const int* values, std::size_t n,
                                                         const std::uint32_t* table, int below,
                                                         int top, unsigned char* out) {
  const __m256i lo = _mm256_set1_epi32(below);
  const __m256i hi = _mm256_set1_epi32(top);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1,
                                          0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
  std::size_t y = 0;
  for (; y + 10 <= n; y += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + y));
    v = _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(v, lo), hi), lo);
    const __m256i g =
        _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), v, 4), spread);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * y), _mm256_castsi256_si128(g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * y + 12), _mm256_extracti128_si256(g, 1));
  }
  return y;
}

// Int pixels repeat the same few thousand values millions of times, so the
// grey byte of every integer of the window is computed once, with the same
// arithmetic as grey_mapping::grey. Outside the window the byte is fixed:
// below it the power curve (increasing, and far steeper between integers
// than its rounding error) stays at or below the lower bound's level, which
// is exactly 0 since offset = -(scale * p_lo): white. Above it the level
// keeps rising: once one integer reaches black, every larger one is black.
class int_grey_table {
 public:
  int_grey_table(int lower, int upper, double exponent, std::size_t pixel_count)
      : mapping_(lower, upper, exponent), lower_(lower) {
    const std::int64_t size = static_cast<std::int64_t>(upper) - lower + 1;
    const bool worth_it = size > 0 && size <= max_table_size &&
                          static_cast<std::size_t>(size) <= pixel_count;
    use_table_ = worth_it && !mapping_.threshold_only() && exponent > 0.0 &&
                 std::isfinite(exponent);
    if (!use_table_) return;
    // White before the window, then the window's bytes and those above it
    // up to the first black one, so that a clamped index replaces the tests
    // per pixel. Each entry holds its byte four times: one store paints a
    // pixel's three bytes (and the next pixel's first, painted after it).
    clamped_.reserve(static_cast<std::size_t>(size) + 2);
    clamped_.push_back(four_times(white));
    for (std::int64_t i = 0; i < size; ++i) {
      clamped_.push_back(four_times(mapping_.grey(static_cast<double>(lower + i))));
    }
    for (std::int64_t v = std::int64_t{upper} + 1;
         clamped_.back() != four_times(black) && v <= INT_MAX && v - upper <= max_extension; ++v) {
      clamped_.push_back(four_times(mapping_.grey(static_cast<double>(v))));
    }
    // Without black within reach, each value above the table is mapped itself.
    ends_black_ = clamped_.back() == four_times(black);
    top_ = lower_ + static_cast<std::int64_t>(clamped_.size()) - 2;
    wide_ = ends_black_ && lower_ > INT_MIN && top_ < INT_MAX && __builtin_cpu_supports("avx2");
  }

  // Grey bytes of n values, each written three times (red, green, blue).
  void render(const int* values, std::size_t n, unsigned char* out) const {
    if (!ends_black_) {
      for (std::size_t y = 0; y < n; ++y) {
        out[3 * y] = out[3 * y + 1] = out[3 * y + 2] = grey(values[y]);
      }
      return;
    }
    if (n == 0) return;
    const std::int64_t last = static_cast<std::int64_t>(clamped_.size()) - 1;
    const std::uint32_t* table = clamped_.data();
    const auto entry = [&](int value) {
      return table[std::min(std::max(std::int64_t{value} - lower_ + 1, std::int64_t{0}), last)];
    };
    std::size_t y = 0;
    if (wide_) {
      y = render_eights(values, n, table, static_cast<int>(lower_ - 1), static_cast<int>(top_), out);
    }
    for (; y + 1 < n; ++y) {
      const std::uint32_t bytes = entry(values[y]);
      std::memcpy(out + 3 * y, &bytes, sizeof bytes);
    }
    const auto g = static_cast<unsigned char>(entry(values[n - 1]));
    out[3 * (n - 1)] = out[3 * (n - 1) + 1] = out[3 * (n - 1) + 2] = g;
  }

  unsigned char grey(int value) const {
    if (!use_table_) return mapping_.grey(value);
    if (value < lower_) return white;
    if (value > top_) return ends_black_ ? black : mapping_.grey(value);
    return static_cast<unsigned char>(
        clamped_[static_cast<std::size_t>(static_cast<std::int64_t>(value) - lower_ + 1)]);
  }

 private:
  static constexpr std::int64_t max_table_size = std::int64_t{1} << 22;
  // How far above the window a table looks for black.
  static constexpr std::int64_t max_extension = std::int64_t{1} << 16;

  static std::uint32_t four_times(unsigned char byte) { return byte * 0x01010101u; }

  grey_mapping mapping_;
  std::int64_t lower_;
  std::int64_t top_ = 0;  // the last value of the table
  bool use_table_ = false;
  bool ends_black_ = false;  // the table's last entry is black, and so is all above it
  bool wide_ = false;  // eight values at a time (AVX2); the clamp bounds fit an int
  std::vector<std::uint32_t> clamped_;  // white, the window and above it up to black
};

void render_row(const std::vector<int>& row, std::size_t ny, const int_grey_table& table,
                unsigned char* out) {
  table.render(row.data(), ny, out);
}

// Grey bytes of row x, ny pixels wide. A row shorter than the first one is
// padded with white.
template <typename T, typename Mapping>
void render_padded_row(const std::vector<T>& row, std::size_t ny, const Mapping& mapping,
                       unsigned char* out) {
  const std::size_t n = std::min(ny, row.size());
  render_row(row, n, mapping, out);
  std::fill(out + 3 * n, out + 3 * ny, white);
}

int_grey_table mapping_for(const std::vector<std::vector<int>>& image, std::size_t ny,
                           int lower, int upper, double exponent) {
  return int_grey_table(lower, upper, exponent, image.size() * ny);
}

grey_mapping mapping_for(const std::vector<std::vector<double>>&, std::size_t, int lower,
                         int upper, double exponent) {
  return grey_mapping(lower, upper, exponent);
}

struct placed_mark {
  std::size_t x;
  std::size_t y;
  rgb colour;
};

// The marks to paint (those of `only_code`, or all_mark_codes), grouped by
// row: a stable sort keeps list order within a row, so a later mark on the
// same pixel still overwrites an earlier one. Points outside the image are
// ignored.
std::vector<placed_mark> marks_by_row(const std::list<Kelvo::point>& marks, int only_code,
                                      std::size_t nx, std::size_t ny) {
  std::vector<placed_mark> placed;
  for (const Kelvo::point& p : marks) {
    if (only_code != all_mark_codes && p.value != only_code) continue;
    rgb colour;
    if (!mark_colour(p.value, colour)) continue;
    if (p.x < 0 || p.y < 0) continue;
    const auto x = static_cast<std::size_t>(p.x);
    const auto y = static_cast<std::size_t>(p.y);
    if (x >= nx || y >= ny) continue;
    placed.push_back({x, y, colour});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const placed_mark& a, const placed_mark& b) { return a.x < b.x; });
  return placed;
}

// Paints the masked pixels of scanline x, whose mask bytes start at x * ny.
void paint_masked(const std::vector<std::uint8_t>& mask, std::size_t x, std::size_t ny,
                  unsigned char* scanline) {
  if (mask.size() < (x + 1) * ny) return;
  const std::uint8_t* mk = mask.data() + x * ny;
  for (std::size_t y = 0; y < ny; ++y) {
    if (mk[y] == 0) continue;
    paint_pixel(scanline + 3 * y, masked_pixel_colour);
  }
}

// Renders and compresses the image one scanline at a time: row x becomes
// scanline x, with its marks painted over the grey bytes.
template <typename T>
void render_jpeg(jpeg_file& file, const std::vector<std::vector<T>>& image, int lower, int upper,
                 double quality, double exponent, const std::list<Kelvo::point>& marks,
                 int only_code, const std::vector<std::uint8_t>& mask) {
  const std::size_t nx = image.size();
  const std::size_t ny = nx > 0 ? image[0].size() : 0;
  const std::vector<placed_mark> placed = marks_by_row(marks, only_code, nx, ny);
  auto mark = placed.begin();
  jpeg_settings settings;
  settings.quality = quality;
  const auto mapping = mapping_for(image, ny, lower, upper, exponent);
  file.compress(ny, nx, settings, [&](std::size_t x, unsigned char* scanline) {
    render_padded_row(image[x], ny, mapping, scanline);
    if (!mask.empty()) paint_masked(mask, x, ny, scanline);
    for (; mark != placed.end() && mark->x == x; ++mark) {
      paint_pixel(scanline + 3 * mark->y, mark->colour);
    }
  });
}

}  // namespace

template <typename T>
jpeg_writing<T>::jpeg_writing(const std::string& file_name,
                              const std::vector<std::vector<T>>& image, int lower, int upper,
                              double quality, double exponent,
                              const std::list<Kelvo::point>& marks, int only_code,
                              const std::vector<std::uint8_t>& mask)
    : file_name_(file_name),
      image_(image),
      lower_(lower),
      upper_(upper),
      quality_(quality),
      exponent_(exponent),
      marks_(marks),
      only_code_(only_code),
      mask_(mask),
      file_(file_name) {}

template <typename T>
void jpeg_writing<T>::compress() {
  if (!file_.opened()) return;
  render_jpeg(file_, image_, lower_, upper_, quality_, exponent_, marks_, only_code_, mask_);
}

template <typename T>
int jpeg_writing<T>::finish() {
  const int error = file_.commit();
  if (!file_.opened()) std::cout << "!! Failed to open file " << file_name_ << " for output.\n";
  return error;
}

template <typename T>
int write_jpeg(const std::string& file_name, const std::vector<std::vector<T>>& image,
                int lower, int upper, double quality, double exponent,
                const std::list<Kelvo::point>& marks, const std::vector<std::uint8_t>& mask) {
  jpeg_writing<T> writing(file_name, image, lower, upper, quality, exponent, marks, all_mark_codes,
                          mask);
  writing.compress();
  return writing.finish();
}

template <typename T>
int write_jpeg_marks_of_code(const std::string& file_name,
                              const std::vector<std::vector<T>>& image, int lower, int upper,
                              double quality, double exponent,
                              const std::list<Kelvo::point>& marks, int code,
                              const std::vector<std::uint8_t>& mask) {
  jpeg_writing<T> writing(file_name, image, lower, upper, quality, exponent, marks, code, mask);
  writing.compress();
  return writing.finish();
}

template class jpeg_writing<int>;
template class jpeg_writing<double>;
template int write_jpeg<int>(const std::string&, const std::vector<std::vector<int>>&, int,
                              int, double, double, const std::list<Kelvo::point>&,
                              const std::vector<std::uint8_t>&);
template int write_jpeg<double>(const std::string&, const std::vector<std::vector<double>>&,
                                 int, int, double, double, const std::list<Kelvo::point>&,
                                 const std::vector<std::uint8_t>&);
template int write_jpeg_marks_of_code<int>(const std::string&,
                                            const std::vector<std::vector<int>>&, int, int,
                                            double, double, const std::list<Kelvo::point>&, int,
                                            const std::vector<std::uint8_t>&);
template int write_jpeg_marks_of_code<double>(const std::string&,
                                               const std::vector<std::vector<double>>&, int,
                                               int, double, double,
                                               const std::list<Kelvo::point>&, int,
                                               const std::vector<std::uint8_t>&);

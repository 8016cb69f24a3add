// MAR300 writer of the generator: a first record with 25 header words (reals
// as IEEE or VAX F-floating numbers) and a date, one record of 16-bit pixels
// per row, then overflow records for values outside 16 bits.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "mar_bytes.h"

namespace diffgen {
namespace {

constexpr int known_sizes[] = {1200, 1600, 1800, 2000, 2300, 2400, 3000, 3450};
constexpr char date_text[] = "01-JAN-2000 12:00:00";
constexpr std::size_t date_bytes = 24;

bool is_known_size(int value) {
  return std::find(std::begin(known_sizes), std::end(known_sizes), value) !=
         std::end(known_sizes);
}

// A real header word. VAX F-floating carries the value times 4 in IEEE
// layout (exponent bias 129 instead of 127) with its 16-bit halves exchanged.
std::uint32_t real_word(double value, bool vax) {
  float f = static_cast<float>(value);
  if (vax) f *= 4.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return vax ? (bits << 16) | (bits >> 16) : bits;
}

}  // namespace

bool write_mar300(const std::string& path, const image& img, const pattern& geometry,
                  bool swap_bytes, bool vax_reals) {
  const int rows = img.nslow;
  const int columns = img.nfast;
  if (!is_known_size(rows) || !is_known_size(columns) ||
      img.pixels.size() != static_cast<std::size_t>(rows) * columns) {
    return false;
  }
  const std::size_t record_length = 2 * static_cast<std::size_t>(columns);

  // Pixels outside 0..65535 are written clamped in their row and restored
  // from their overflow record (address from 1 in raster order, full value).
  std::vector<std::int32_t> overflow;
  for (std::size_t k = 0; k < img.pixels.size(); ++k) {
    if (img.pixels[k] < 0 || img.pixels[k] > 65535) {
      overflow.push_back(static_cast<std::int32_t>(k + 1));
      overflow.push_back(img.pixels[k]);
    }
  }

  std::uint32_t word[25] = {};
  word[0] = static_cast<std::uint32_t>(rows);
  word[1] = static_cast<std::uint32_t>(columns);
  word[2] = static_cast<std::uint32_t>(record_length);
  word[4] = static_cast<std::uint32_t>(overflow.size() / 2);
  double real[25] = {};
  real[11] = rows * geometry.pixel_size / 2.0;  // half the plate diameter, mm
  real[17] = beam_mm(geometry.beam_x, rows, geometry.pixel_size);
  real[18] = beam_mm(geometry.beam_y, columns, geometry.pixel_size);
  real[19] = geometry.wavelength;
  real[20] = geometry.distance;
  real[21] = geometry.osc_start;
  real[22] = geometry.osc_start + geometry.osc_range;
  for (int i = 10; i < 25; ++i) word[i] = real_word(real[i], vax_reals);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(record_length * (rows + 1) + overflow.size() * 4);
  for (std::uint32_t w : word) mar_bytes::put_word(&bytes, w, swap_bytes);
  std::string date = date_text;
  date.resize(date_bytes, ' ');
  bytes.insert(bytes.end(), date.begin(), date.end());
  bytes.resize(std::max(bytes.size(), record_length), 0);

  // Row pixels in the same byte order as the words.
  const bool host_little = [] {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
  }();
  const bool little = host_little != swap_bytes;
  for (std::int32_t pixel : img.pixels) {
    const auto value = static_cast<std::uint16_t>(std::clamp(pixel, 0, 65535));
    const auto low = static_cast<std::uint8_t>(value & 0xffu);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    bytes.push_back(little ? low : high);
    bytes.push_back(little ? high : low);
  }
  for (std::int32_t w : overflow) mar_bytes::put_int(&bytes, w, swap_bytes);
  return mar_bytes::write_file(path, bytes);
}

}  // namespace diffgen

// MAR345 writer of the generator: 16 header words with the pattern's geometry
// in a 4096-byte header, overflow records for values outside 16 bits, the
// packed-data line and the CCP4-packed pixels.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "mar_bytes.h"

namespace diffgen {
namespace {

constexpr std::int32_t byte_order_marker = 1234;
constexpr std::size_t header_bytes = 4096;
constexpr int max_side = 9999;  // the packed-data line holds four digits per side

// Header words 6 to 11: pixel size (µm, twice), wavelength (1e-6 Å),
// distance (µm), start and end angle (millidegrees). False when one does not
// fit a 32-bit word.
bool geometry_words(const pattern& g, std::int32_t* word) {
  return mar_bytes::round_to_int32(g.pixel_size * 1000.0, &word[6]) &&
         mar_bytes::round_to_int32(g.pixel_size * 1000.0, &word[7]) &&
         mar_bytes::round_to_int32(g.wavelength * 1000000.0, &word[8]) &&
         mar_bytes::round_to_int32(g.distance * 1000.0, &word[9]) &&
         mar_bytes::round_to_int32(g.osc_start * 1000.0, &word[10]) &&
         mar_bytes::round_to_int32((g.osc_start + g.osc_range) * 1000.0, &word[11]);
}

}  // namespace

bool write_mar345(const std::string& path, const image& img, const pattern& geometry,
                  bool swap_bytes) {
  const int side = img.nslow;
  if (side < 1 || side > max_side || img.nfast != side ||
      img.pixels.size() != static_cast<std::size_t>(side) * side) {
    return false;
  }

  // Pixels outside 0..65535 are packed modulo 65536 and restored from their
  // overflow record (address from 0 in raster order, full value).
  std::vector<std::int32_t> overflow;
  for (std::size_t k = 0; k < img.pixels.size(); ++k) {
    if (img.pixels[k] < 0 || img.pixels[k] > 65535) {
      overflow.push_back(static_cast<std::int32_t>(k));
      overflow.push_back(img.pixels[k]);
    }
  }

  std::int32_t word[16] = {};
  word[0] = byte_order_marker;
  word[1] = side;
  word[2] = static_cast<std::int32_t>(overflow.size() / 2);
  if (!geometry_words(geometry, word)) return false;

  std::vector<std::uint8_t> bytes;
  for (std::int32_t w : word) mar_bytes::put_int(&bytes, w, swap_bytes);
  bytes.resize(header_bytes, 0);
  for (std::int32_t w : overflow) mar_bytes::put_int(&bytes, w, swap_bytes);

  // The reader matches the packed-data line only at the start of a line, and
  // a line feed that meets its full line buffer is lost: the second line feed
  // always ends whatever the header bytes left behind.
  char line[80];
  std::snprintf(line, sizeof line, "\n\nCCP4 packed image, X: %04d, Y: %04d\n", side, side);
  bytes.insert(bytes.end(), line, line + std::char_traits<char>::length(line));

  const std::vector<std::uint8_t> packed = ccp4_pack(img.pixels, side);
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  return mar_bytes::write_file(path, bytes);
}

}  // namespace diffgen

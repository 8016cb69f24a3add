// CCP4 "pack" (first version) encoder: the inverse of the MAR345 reader's
// decoder. Each pixel is stored as its difference from the same predictor the
// decoder forms; blocks of 1 to 128 pixels share one field width, chosen
// greedily for the fewest bits per pixel.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diffgen/diffgen.h"

namespace diffgen {
namespace {

constexpr int field_widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};
constexpr int header_bits = 6;
constexpr int max_count_code = 7;  // blocks of up to 2^7 pixels

// Appends fields to a byte stream, least significant bit first.
class bit_writer {
 public:
  explicit bit_writer(std::vector<std::uint8_t>* out) : out_(out) {}

  void put(std::uint32_t value, int width) {
    if (width == 0) return;
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    reservoir_ |= (value & mask) << held_;
    held_ += width;
    while (held_ >= 8) {
      out_->push_back(static_cast<std::uint8_t>(reservoir_ & 0xffu));
      reservoir_ >>= 8;
      held_ -= 8;
    }
  }

  // Writes the last partial byte, padded with zero bits.
  void flush() {
    if (held_ > 0) out_->push_back(static_cast<std::uint8_t>(reservoir_ & 0xffu));
    reservoir_ = 0;
    held_ = 0;
  }

 private:
  std::vector<std::uint8_t>* out_;
  std::uint64_t reservoir_ = 0;
  int held_ = 0;
};

int signed16(int value) { return value >= 32768 ? value - 65536 : value; }

// The decoder's predictor over pixels already reduced to 0..65535.
int predict(const std::vector<int>& pixel, std::size_t k, std::size_t r) {
  if (k == 0) return 0;
  if (k <= r) return pixel[k - 1];
  const std::size_t above = k - r;
  return (signed16(pixel[above - 1]) + signed16(pixel[above]) + signed16(pixel[above + 1]) +
          signed16(pixel[k - 1]) + 2) / 4;
}

// Index into the width table of the narrowest field that holds `difference`
// (which lies in -32768..32767).
int width_index(int difference) {
  if (difference == 0) return 0;
  for (int index = 1;; ++index) {
    const int half = 1 << (field_widths[index] - 1);
    if (difference >= -half && difference < half) return index;
  }
}

// Block length code (count = 2^code) with the fewest bits per pixel from
// `start`; among equal costs the longer block wins.
int best_count_code(const std::vector<std::uint8_t>& widths, std::size_t start) {
  const std::size_t remaining = widths.size() - start;
  int best_code = 0;
  std::int64_t best_bits = 0;
  std::int64_t best_count = 1;
  int widest = 0;
  std::size_t scanned = 0;
  for (int code = 0; code <= max_count_code; ++code) {
    const std::size_t count = std::size_t{1} << code;
    if (count > remaining) break;
    for (; scanned < count; ++scanned) {
      if (widths[start + scanned] > widest) widest = widths[start + scanned];
    }
    const std::int64_t bits =
        header_bits + static_cast<std::int64_t>(count) * field_widths[widest];
    // bits / count <= best_bits / best_count, without division.
    if (code == 0 || bits * best_count <= best_bits * static_cast<std::int64_t>(count)) {
      best_code = code;
      best_bits = bits;
      best_count = static_cast<std::int64_t>(count);
    }
  }
  return best_code;
}

}  // namespace

std::vector<std::uint8_t> ccp4_pack(const std::vector<std::int32_t>& pixels, int size) {
  std::vector<std::uint8_t> out;
  if (size <= 0) return out;
  const std::size_t side = static_cast<std::size_t>(size);
  const std::size_t total = side * side;
  if (pixels.size() < total) return out;

  // Differences modulo 65536, taken into -32768..32767 so 16 bits always do.
  std::vector<int> value(total);
  for (std::size_t k = 0; k < total; ++k) {
    value[k] = static_cast<int>(static_cast<std::uint32_t>(pixels[k]) & 0xffffu);
  }
  std::vector<int> difference(total);
  std::vector<std::uint8_t> widths(total);
  for (std::size_t k = 0; k < total; ++k) {
    const int d = signed16((value[k] - predict(value, k, side)) & 0xffff);
    difference[k] = d;
    widths[k] = static_cast<std::uint8_t>(width_index(d));
  }

  bit_writer writer(&out);
  std::size_t k = 0;
  while (k < total) {
    const int code = best_count_code(widths, k);
    const std::size_t count = std::size_t{1} << code;
    int widest = 0;
    for (std::size_t i = k; i < k + count; ++i) {
      if (widths[i] > widest) widest = widths[i];
    }
    writer.put(static_cast<std::uint32_t>(widest << 3 | code), header_bits);
    const int width = field_widths[widest];
    for (std::size_t i = k; i < k + count; ++i) {
      writer.put(static_cast<std::uint32_t>(difference[i]), width);
    }
    k += count;
  }
  writer.flush();
  return out;
}

}  // namespace diffgen

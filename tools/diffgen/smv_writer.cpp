// SMV writer of the generator: a text header in braces padded to a multiple
// of 512 bytes, then the pixels as 1-, 2- or 4-byte integers, signed or
// unsigned, in either byte order (wider choice than the library's own writer).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"

namespace diffgen {
namespace {

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

const char* type_name(const smv_layout& layout) {
  switch (layout.bytes) {
    case 1: return layout.is_signed ? "signed_char" : "unsigned_char";
    case 4: return layout.is_signed ? "signed_long" : "unsigned_long";
    default: return layout.is_signed ? "signed_short" : "unsigned_short";
  }
}

std::string header_text(const image& img, const pattern& g, const smv_layout& layout,
                        int header_bytes) {
  char fixed[256];
  std::snprintf(fixed, sizeof fixed,
                "{\nHEADER_BYTES=%5d;\nDIM=2;\nBYTE_ORDER=%s;\nTYPE=%s;\nSIZE1=%d;\nSIZE2=%d;\n",
                header_bytes, layout.big_endian ? "big_endian" : "little_endian",
                type_name(layout), img.nfast, img.nslow);
  std::string text = fixed;
  const auto line = [&text](const char* key, const std::string& value) {
    text += key;
    text += '=';
    text += value;
    text += ";\n";
  };
  line("PIXEL_SIZE", number(g.pixel_size));
  line("DISTANCE", number(g.distance));
  line("WAVELENGTH", number(g.wavelength));
  line("BEAM_CENTER_X", number(beam_mm(g.beam_x, img.nslow, g.pixel_size)));
  line("BEAM_CENTER_Y", number(beam_mm(g.beam_y, img.nfast, g.pixel_size)));
  line("OSC_START", number(g.osc_start));
  line("OSC_RANGE", number(g.osc_range));
  line("TIME", "1");
  line("DETECTOR_SN", "901");
  text += '}';
  return text;
}

// Range a pixel value is clamped to before it is written.
void value_range(const smv_layout& layout, std::int64_t& lo, std::int64_t& hi) {
  const int bits = 8 * layout.bytes;
  if (layout.is_signed) {
    lo = -(std::int64_t{1} << (bits - 1));
    hi = (std::int64_t{1} << (bits - 1)) - 1;
  } else {
    lo = 0;
    // A 4-byte value is read back as a signed 32-bit word: stay below 2^31.
    hi = bits == 32 ? std::numeric_limits<std::int32_t>::max() : (std::int64_t{1} << bits) - 1;
  }
}

}  // namespace

double beam_mm(double beam, int extent, double pixel_size) {
  return beam < 0.0 ? (extent / 2 + 0.5) * pixel_size : beam;
}

bool write_smv(const std::string& path, const image& img, const pattern& geometry,
               const smv_layout& requested) {
  smv_layout layout = requested;
  if (layout.bytes != 1 && layout.bytes != 4) layout.bytes = 2;
  if (img.nslow < 0 || img.nfast < 0 ||
      img.pixels.size() != static_cast<std::size_t>(img.nslow) * img.nfast) {
    return false;
  }

  // The header length field has a fixed width, so its value does not change
  // the text's length; one byte is reserved so the padding is never empty.
  const std::size_t length = header_text(img, geometry, layout, 0).size() + 1;
  const int header_bytes = static_cast<int>((length + 511) / 512 * 512);
  std::string header = header_text(img, geometry, layout, header_bytes);
  header.resize(static_cast<std::size_t>(header_bytes), ' ');

  std::int64_t lo = 0, hi = 0;
  value_range(layout, lo, hi);
  const int width = layout.bytes;
  std::vector<unsigned char> data(img.pixels.size() * static_cast<std::size_t>(width));
  unsigned char* out = data.data();
  for (std::int32_t pixel : img.pixels) {
    const auto word = static_cast<std::uint32_t>(std::clamp<std::int64_t>(pixel, lo, hi));
    for (int b = 0; b < width; ++b) {
      const int shift = layout.big_endian ? 8 * (width - 1 - b) : 8 * b;
      *out++ = static_cast<unsigned char>(word >> shift);
    }
  }

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  ok = ok && std::fwrite(data.data(), 1, data.size(), file) == data.size();
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace diffgen

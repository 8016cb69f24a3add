// CBF writer of the generator: the header a Pilatus detector writes (its
// "# Key value" lines with the pattern's geometry, the MIME block of the
// binary section with the MD5 of the data) and the pixels in
// x-CBF_BYTE_OFFSET compression, as signed or unsigned 32- or 16-bit
// elements in either byte order.

#include <md5.h>
#include <resolv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"

namespace diffgen {
namespace {

// Turns an image into a complete CBF file in memory-sized pieces and writes them in order: header,
// four marker bytes, packed pixels, padding and closing boundary. Pixels are first limited to the
// range of the chosen element type, then packed as differences. Packing has to come before the
// header, because the header states the packed size and its MD5. The padding length is shared by
// the header and the file body, so the two agree.
constexpr int padding_bytes = 4095;  // zero bytes after the data, as detectors leave them

// Emits the low bytes of the value, so a negative number cast to unsigned comes out in two's
// complement. For example, -300 in two bytes is 0xFED4: D4 FE in little-endian order, FE D4 in
// big-endian.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes, bool big_endian) {
  for (int b = 0; b < bytes; ++b) {
    const int shift = big_endian ? 8 * (bytes - 1 - b) : 8 * b;
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The format must consume exactly one double. Text longer than 63 characters is cut.
std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The value an SMV header of the same pattern carries ("%.6g"), so that both
// formats give the reader the same numbers.
double as_smv_writes(double value) { return std::strtod(printed("%.6g", value).c_str(), nullptr); }

// Any width other than 2 counts as 32-bit, the same split as in element_range, so the declared
// type and the clamping limits match.
const char* element_type_name(const cbf_layout& layout) {
  if (layout.bytes == 2) return layout.is_signed ? "signed 16-bit integer" : "unsigned 16-bit integer";
  return layout.is_signed ? "signed 32-bit integer" : "unsigned 32-bit integer";
}

void element_range(const cbf_layout& layout, std::int64_t& lo, std::int64_t& hi) {
  if (layout.bytes == 2) {
    lo = layout.is_signed ? INT16_MIN : 0;
    hi = layout.is_signed ? INT16_MAX : UINT16_MAX;
  } else {
    lo = layout.is_signed ? INT32_MIN : 0;
    hi = INT32_MAX;  // read back into an int
  }
}

// The digest covers the packed bytes alone, without marker or padding. Its 16 bytes become 24
// base64 characters plus the terminator, which fits the 32-character buffer.
std::string content_md5(const std::vector<std::uint8_t>& data) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, data.data(), data.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &context);
  char text[32];
  b64_ntop(digest, sizeof digest, text, sizeof text);
  return text;
}

int count_of(const image& img, std::int32_t value) {
  return static_cast<int>(std::count(img.pixels.begin(), img.pixels.end(), value));
}

std::string header_text(const image& img, const pattern& g, const cbf_layout& layout,
                        std::size_t data_bytes, const std::string& md5) {
  // Lengths are rounded to six digits while still in millimetres and only then converted to metres
  // or pixels. Converting first would round a different number.
  const double pixel_mm = as_smv_writes(g.pixel_size);
  const double beam_slow_mm = as_smv_writes(beam_mm(g.beam_x, img.nslow, g.pixel_size));
  const double beam_fast_mm = as_smv_writes(beam_mm(g.beam_y, img.nfast, g.pixel_size));
  const std::string pixel_m = printed("%.9g", pixel_mm / 1000.0);
  std::string t;
  const auto line = [&t](const std::string& text) { t += text + "\r\n"; };
  line("###CBF: VERSION 1.5, tavrik-gen synthetic PILATUS frame");
  line("");
  line("data_tavrik_gen");
  line("");
  line("_array_data.header_convention \"PILATUS_1.2\"");
  line("_array_data.header_contents");
  line(";");
  line("# Detector: PILATUS 6M, S/N 60-0000, synthetic");
  line("# 2026-01-01T00:00:00.000");
  line("# Pixel_size " + pixel_m + " m x " + pixel_m + " m");
  line("# Silicon sensor, thickness 0.000450 m");
  line("# Exposure_time 0.1000000 s");
  line("# Exposure_period 0.1000000 s");
  line("# Tau = 0 s");
  line("# Count_cutoff " + std::to_string(g.overload) + " counts");
  line("# Threshold_setting: 6000 eV");
  line("# Gain_setting: autog (vrf = 1.000)");
  // Counted in the image as given, before write_cbf clamps the values.
  line("# N_excluded_pixels = " + std::to_string(count_of(img, -2)));
  line("# Excluded_pixels: badpix_mask.tif");
  line("# Flat_field: (nil)");
  line("# Trim_file: (nil)");
  line("# Image_path: /data/");
  line("# Wavelength " + printed("%.6g", g.wavelength) + " A");
  line("# Detector_distance " + printed("%.9g", as_smv_writes(g.distance) / 1000.0) + " m");
  // The fast coordinate comes first, and it derives from beam_y. Dividing by the rounded pixel
  // size gives pixels: 21.5 mm at 0.172 mm per pixel is written as 125.
  line("# Beam_xy (" + printed("%.10g", beam_fast_mm / pixel_mm) + ", " +
       printed("%.10g", beam_slow_mm / pixel_mm) + ") pixels");
  line("# Start_angle " + printed("%.6g", g.osc_start) + " deg.");
  line("# Angle_increment " + printed("%.6g", g.osc_range) + " deg.");
  line("# Detector_2theta 0.0000 deg.");
  line("# Polarization 0.990");
  line("# Alpha 0.0000 deg.");
  line("# Kappa 0.0000 deg.");
  line("# Phi " + printed("%.4f", g.osc_start) + " deg.");
  line("# Phi_increment " + printed("%.4f", g.osc_range) + " deg.");
  line("# Chi 0.0000 deg.");
  line("# Chi_increment 0.0000 deg.");
  line("# Oscillation_axis X, CW");
  line("# N_oscillations 1");
  line(";");
  line("");
  line("_array_data.data");
  line(";");
  line("--CIF-BINARY-FORMAT-SECTION--");
  line("Content-Type: application/octet-stream;");
  line("     conversions=\"x-CBF_BYTE_OFFSET\"");
  line("Content-Transfer-Encoding: BINARY");
  line("X-Binary-Size: " + std::to_string(data_bytes));
  line("X-Binary-ID: 1");
  line(std::string("X-Binary-Element-Type: \"") + element_type_name(layout) + "\"");
  line(std::string("X-Binary-Element-Byte-Order: ") +
       (layout.big_endian ? "BIG_ENDIAN" : "LITTLE_ENDIAN"));
  line("Content-MD5: " + md5);
  line("X-Binary-Number-of-Elements: " + std::to_string(img.pixels.size()));
  line("X-Binary-Size-Fastest-Dimension: " + std::to_string(img.nfast));
  line("X-Binary-Size-Second-Dimension: " + std::to_string(img.nslow));
  line("X-Binary-Size-Padding: " + std::to_string(padding_bytes));
  // This empty line ends the MIME header, and the binary marker follows directly after it.
  line("");
  return t;
}

}  // namespace

// Stores each value as its difference from the one before, starting from 0, in the narrowest form
// that holds it. In little-endian order 5, 300, 300 becomes 05, then 80 27 01 for the difference
// 295, then 00. The byte order applies to the wider escapes as well as to the differences.
std::vector<std::uint8_t> byte_offset_pack(const std::vector<std::int32_t>& values,
                                           bool big_endian) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size() + values.size() / 8);
  std::int64_t previous = 0;
  for (const std::int32_t value : values) {
    // Two 32-bit values can differ by almost 2^32, so the subtraction is done in 64 bits.
    const std::int64_t delta = std::int64_t{value} - previous;
    previous = value;
    // Each width's lowest value is the escape to the next width.
    if (delta >= -127 && delta <= 127) {
      put(out, static_cast<std::uint64_t>(delta), 1, big_endian);
      continue;
    }
    // A difference of -128 would look like this escape, so it takes the two-byte form: 80, then 80
    // FF in little-endian order.
    put(out, 0x80, 1, big_endian);
    if (delta >= -32767 && delta <= 32767) {
      put(out, static_cast<std::uint64_t>(delta), 2, big_endian);
      continue;
    }
    put(out, 0x8000, 2, big_endian);
    if (delta > INT32_MIN && delta <= INT32_MAX) {
      put(out, static_cast<std::uint64_t>(delta), 4, big_endian);
      continue;
    }
    // From write_cbf, only signed 32-bit elements can get here: the other layouts clamp to ranges
    // whose differences fit four bytes. A step from INT32_MAX to INT32_MIN, -4294967295, needs all
    // eight.
    put(out, 0x80000000u, 4, big_endian);
    put(out, static_cast<std::uint64_t>(delta), 8, big_endian);
  }
  return out;
}

// Returns false for an image whose dimensions and pixel count disagree, before touching the path.
// An existing file is overwritten, and a failed write leaves the partial file in place.
bool write_cbf(const std::string& path, const image& img, const pattern& geometry,
               const cbf_layout& layout) {
  // Non-positive dimensions are rejected before the cast, which would turn a negative one into a
  // huge count. The cast also keeps the product from overflowing int.
  if (img.nslow < 1 || img.nfast < 1 ||
      img.pixels.size() != static_cast<std::size_t>(img.nslow) * img.nfast) {
    return false;
  }
  std::int64_t lo = 0, hi = 0;
  element_range(layout, lo, hi);
  std::vector<std::int32_t> values(img.pixels.size());
  // Out-of-range pixels saturate rather than wrap: for unsigned 16-bit elements 70000 becomes
  // 65535 and -2 becomes 0.
  std::transform(img.pixels.begin(), img.pixels.end(), values.begin(), [lo, hi](std::int32_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
  });
  const std::vector<std::uint8_t> data = byte_offset_pack(values, layout.big_endian);
  const std::string header = header_text(img, geometry, layout, data.size(), content_md5(data));
  const unsigned char marker[4] = {0x0c, 0x1a, 0x04, 0xd5};
  const std::vector<std::uint8_t> padding(padding_bytes, 0);
  const std::string trailer = "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n\r\n";

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // Once a write has failed, the short-circuit skips the remaining ones.
  ok = ok && std::fwrite(marker, 1, sizeof marker, file) == sizeof marker;
  ok = ok && std::fwrite(data.data(), 1, data.size(), file) == data.size();
  ok = ok && std::fwrite(padding.data(), 1, padding.size(), file) == padding.size();
  ok = ok && std::fwrite(trailer.data(), 1, trailer.size(), file) == trailer.size();
  // The close stands first so that it runs even after a failed write. Its result counts because
  // buffered bytes may reach the disk only here.
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace diffgen

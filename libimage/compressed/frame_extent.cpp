// Bounds on a frame's length from its header's first bytes. Only sizes are
// read here: the format readers still decide what the frame is.

#include "frame_extent.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libimage/img.h"

namespace libimage {
namespace {

// Room past the sizes a header gives: trailing text, padding, a second
// header record.
constexpr double slack_bytes = 1 << 20;

// Widest pixel an SMV header can declare; MAR345 packed pixels take at most
// this much too (6-bit block headers and 32-bit differences).
constexpr double widest_pixel_bytes = 5.0;

std::size_t clamp_to_limit(double bytes) {
  if (!(bytes < static_cast<double>(inflate_limit))) return inflate_limit;
  return static_cast<std::size_t>(bytes) + 1;
}

bool starts_with(const unsigned char* head, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  return size >= length && std::memcmp(head, text, length) == 0;
}

// The number after `key` (case ignored, not preceded by a name character,
// then blanks and `separator`); negative when absent or not a number.
double number_after(const std::string& text, const char* key, char separator) {
  const std::size_t key_length = std::strlen(key);
  for (std::size_t at = 0; at + key_length <= text.size(); ++at) {
    if (strncasecmp(text.c_str() + at, key, key_length) != 0) continue;
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_' ||
                   text[at - 1] == '-')) {
      continue;
    }
    std::size_t k = at + key_length;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k >= text.size() || text[k] != separator) continue;
    char* end = nullptr;
    const double value = std::strtod(text.c_str() + k + 1, &end);
    return end != text.c_str() + k + 1 && value >= 0 ? value : -1.0;
  }
  return -1.0;
}

std::size_t smv_bound(const unsigned char* head, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(head);
  const std::string header(text, std::find(text, text + size, '}'));
  const double header_bytes = number_after(header, "HEADER_BYTES", '=');
  const double size1 = number_after(header, "SIZE1", '=');
  const double size2 = number_after(header, "SIZE2", '=');
  if (header_bytes < 0 || size1 < 0 || size2 < 0) return inflate_limit;
  return clamp_to_limit(header_bytes + size1 * std::max(size2, 1.0) * widest_pixel_bytes +
                        slack_bytes);
}

std::size_t cbf_bound(const unsigned char* head, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(head), size);
  const double binary_bytes = number_after(text, "X-Binary-Size", ':');
  if (binary_bytes < 0) return inflate_limit;
  return clamp_to_limit(static_cast<double>(size) + binary_bytes + slack_bytes);
}

// The header's first `count` 32-bit words, in the byte order that makes word
// 0 a marker of the format; false when neither order does.
bool header_words(const unsigned char* head, std::size_t size, bool (*is_marker)(std::int32_t),
                  std::int32_t* word, int count) {
  if (size < sizeof(std::int32_t) * static_cast<std::size_t>(count)) return false;
  std::memcpy(word, head, sizeof(std::int32_t) * static_cast<std::size_t>(count));
  if (is_marker(word[0])) return true;
  for (int k = 0; k < count; ++k) word[k] = img_swap_i4(word[k]);
  return is_marker(word[0]);
}

bool is_mar345_marker(std::int32_t word) { return word == 1234; }

bool is_mar300_size(std::int32_t word) {
  for (int known : {1200, 1600, 1800, 2000, 2300, 2400, 3000, 3450}) {
    if (word == known) return true;
  }
  return false;
}

double non_negative(std::int32_t word) { return word > 0 ? word : 0.0; }

std::size_t mar345_bound(const std::int32_t* word) {
  const double side = non_negative(word[1]);
  return clamp_to_limit(4096.0 + 8.0 * non_negative(word[2]) + side * side * widest_pixel_bytes +
                        slack_bytes);
}

std::size_t mar300_bound(const std::int32_t* word) {
  const double rows = non_negative(word[0]);
  const double record = word[2] > 0 ? word[2] : 2.0 * non_negative(word[0]);
  return clamp_to_limit(record * (rows + 1) + 8.0 * non_negative(word[4]) + slack_bytes);
}

}  // namespace

std::size_t frame_bound(const unsigned char* head, std::size_t size) {
  if (starts_with(head, size, "###CBF")) return cbf_bound(head, size);
  std::int32_t word[5];
  if (header_words(head, size, is_mar345_marker, word, 5)) return mar345_bound(word);
  if (header_words(head, size, is_mar300_size, word, 5)) return mar300_bound(word);
  // The SMV reader skips whatever comes before the header's "{".
  const auto* brace = static_cast<const unsigned char*>(std::memchr(head, '{', size));
  if (brace) return smv_bound(brace, size - static_cast<std::size_t>(brace - head));
  return 0;
}

}  // namespace libimage

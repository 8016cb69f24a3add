// Image names among the arguments, by their endings.

#include "image_names.h"

#include <cctype>
#include <cstring>

#include "libimage/img_stack.h"

namespace {

// True when the first `length` characters of `text` end in `suffix` (lower
// case) in any letter case, with at least one character before it.
bool has_name_before(const char* text, std::size_t length, const char* suffix) {
  const std::size_t suffix_length = std::strlen(suffix);
  if (length <= suffix_length) return false;
  for (std::size_t i = 0; i < suffix_length; ++i) {
    const auto c = static_cast<unsigned char>(text[length - suffix_length + i]);
    if (std::tolower(c) != suffix[i]) return false;
  }
  return true;
}

bool has_name_before(const char* text, const char* suffix) {
  return has_name_before(text, std::strlen(text), suffix);
}

}  // namespace

std::size_t compression_suffix_length(const char* arg) {
  if (has_name_before(arg, ".gz")) return 3;
  if (has_name_before(arg, ".bz2")) return 4;
  return 0;
}

std::size_t mar345_suffix_length(const char* arg, std::size_t length) {
  std::size_t digits = 0;
  while (digits < length && std::isdigit(static_cast<unsigned char>(arg[length - 1 - digits]))) {
    ++digits;
  }
  if (digits == 0 || !has_name_before(arg, length - digits, ".mar")) return 0;
  return digits + 4;
}

bool is_frame_name(const char* arg, std::size_t length) {
  return has_name_before(arg, length, ".img") || has_name_before(arg, length, ".cbf") ||
         mar345_suffix_length(arg, length) > 0;
}

bool is_image_argument(const char* arg) {
  const std::size_t length = std::strlen(arg);
  const std::size_t compressed = compression_suffix_length(arg);
  // A compressed stack is not read: the stack reader needs its file as it is.
  if (compressed > 0) return is_frame_name(arg, length - compressed);
  return is_frame_name(arg, length) || img_is_stack_name(arg);
}

bool is_own_output(const char* arg) {
  // Compressed, it is still one of them.
  const std::size_t length = std::strlen(arg) - compression_suffix_length(arg);
  return has_name_before(arg, length, ".spot.img") || has_name_before(arg, length, ".sig.img");
}

bool has_classic_image_name(const char* arg) {
  const std::size_t length = std::strlen(arg);
  return length >= 5 && std::strcmp(arg + length - 4, ".img") == 0;
}

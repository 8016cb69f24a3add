// Image names among the arguments, by their endings.

#include "image_names.h"

#include <cctype>
#include <cstring>

#include "libimage/img_stack.h"

namespace {

// True when `text` ends in `suffix` (lower case) in any letter case, with at
// least one character before it.
bool has_name_before(const char* text, const char* suffix) {
  const std::size_t length = std::strlen(text);
  const std::size_t suffix_length = std::strlen(suffix);
  if (length <= suffix_length) return false;
  for (std::size_t i = 0; i < suffix_length; ++i) {
    const auto c = static_cast<unsigned char>(text[length - suffix_length + i]);
    if (std::tolower(c) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_image_argument(const char* arg) {
  return has_name_before(arg, ".img") || has_name_before(arg, ".cbf") || img_is_stack_name(arg);
}

bool is_own_output(const char* arg) {
  return has_name_before(arg, ".spot.img") || has_name_before(arg, ".sig.img");
}

bool has_classic_image_name(const char* arg) {
  const std::size_t length = std::strlen(arg);
  return length >= 5 && std::strcmp(arg + length - 4, ".img") == 0;
}

// Input names of a watched folder.

#include "watched_names.h"

#include <cctype>

#include "cli/image_names.h"
#include "text/text_predicates.h"

namespace {

// Sorts file names by their text, each predicate working alone on a bare name. is_watched_input
// does not consult is_data_file_name, so a caller that must leave data files out asks both.
bool is_temporary_name(const std::string& name) {
  const std::string suffix = ".tmp";
  return name.size() > suffix.size() && name[0] == '.' && ends_with(name, suffix);
}

}  // namespace

bool is_watched_input(const std::string& name) {
  return !is_temporary_name(name) && is_image_argument(name.c_str()) &&
         !is_own_output(name.c_str());
}

bool is_data_file_name(const std::string& name) {
  const std::string marker = "_data_";
  const std::size_t digits = 6;
  // 6 + 6 + 3 = 15: "a_data_000001.h5" has 16 characters, so the marker is sought at 1; the bare
  // 15-character tail is refused.
  const std::size_t tail = marker.size() + digits + 3;  // "_data_NNNNNN.h5"
  if (name.size() <= tail) return false;
  const std::size_t start = name.size() - tail;
  if (name.compare(start, marker.size(), marker) != 0) return false;
  for (std::size_t k = 0; k < digits; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(name[start + marker.size() + k]))) return false;
  }
  const std::string extension = name.substr(name.size() - 3);
  return extension == ".h5" || extension == ".H5";
}

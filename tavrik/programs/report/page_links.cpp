// Relative, percent-encoded links from the report page to tavrik's outputs.

#include "page_links.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path absolute_normal(const fs::path& path) {
  std::error_code ignored;  // without a current directory the path stays as given
  fs::path absolute = fs::absolute(path, ignored);
  return (absolute.empty() ? path : absolute).lexically_normal();
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

std::string percent_encode(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : path) {
    if (is_unreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

}  // namespace

fs::path page_folder(const std::string& html_path) {
  return absolute_normal(html_path).parent_path();
}

std::string relative_href(const std::string& file_path, const fs::path& folder) {
  const fs::path target = absolute_normal(file_path);
  fs::path relative = target.lexically_relative(folder);
  // Only when no relative form exists (no common root) the absolute path is
  // linked; it still resolves on the page's own machine.
  if (relative.empty()) return "file://" + percent_encode(target.generic_string());
  return percent_encode(relative.generic_string());
}

#ifndef TAVRIK_TEXT_PREDICATES_H_
#define TAVRIK_TEXT_PREDICATES_H_

// Small tests on text that the strings of C++17 lack.

#include <string_view>

// True when `text` ends with `suffix` (every text ends with an empty one).
inline bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// True when `line` holds only spaces, tabs and carriage returns: in a file
// of result rows, a line that is no row.
inline bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

#endif  // TAVRIK_TEXT_PREDICATES_H_

// Reading JSON Lines result files into rows.

#include "result_rows.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "text/text_predicates.h"

using nlohmann::ordered_json;

namespace {

// Reads JSON Lines from `in`, naming problems after `path`.
bool read_lines(std::istream& in, const std::string& path, std::vector<ordered_json>& rows,
                std::vector<std::string>& problems) {
  bool complete = true;
  std::string line;
  // Blank lines are counted too, so the number reported is the line's place in the file.
  for (long number = 1; std::getline(in, line); ++number) {
    if (is_blank(line)) continue;
    // With exceptions turned off, broken text gives a discarded value, which is not an object; it
    // takes the same path below as a valid array or bare number.
    ordered_json row = ordered_json::parse(line, nullptr, false);
    if (row.is_object()) {
      rows.push_back(std::move(row));
      continue;
    }
    complete = false;
    problems.push_back(path + ":" + std::to_string(number) + ": not a JSON object");
  }
  // getline also stops at a normal end of file; bad() singles out a failed read. Rows read before
  // it stay in `rows`.
  if (in.bad()) {
    problems.push_back(path + ": read error");
    complete = false;
  }
  return complete;
}

}  // namespace

bool read_result_rows(const std::string& path, std::vector<ordered_json>& rows,
                      std::vector<std::string>& problems) {
  if (path == "-") return read_lines(std::cin, "standard input", rows, problems);
  std::error_code ignored;
  // Tested first because on some platforms a directory opens as a stream and fails only when read.
  if (std::filesystem::is_directory(path, ignored)) {
    problems.push_back(path + ": not readable (a directory)");
    return false;
  }
  // Cleared so that an older error is not given as the reason, and copied below before building
  // the text can change it.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int reason = errno;
    problems.push_back(path + ": not readable" +
                       (reason != 0 ? std::string(" (") + std::strerror(reason) + ")" : ""));
    return false;
  }
  return read_lines(in, path, rows, problems);
}

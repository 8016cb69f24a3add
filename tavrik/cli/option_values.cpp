// Option values read strictly: the whole text must be the value, so that a
// forgotten value (the next file name taken instead) or a typo ends the run
// before anything is written.

#include "option_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The expected text must complete the sentence after "is not", as in "--jobs: 'x' is not a whole
// number of at least 0".
std::string problem(const std::string& flag, const char* text, const char* expected) {
  return flag + ": '" + text + "' is not " + expected;
}

bool parse_int(const char* begin, const char* end, int& value) {
  if (begin == end) return false;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // from_chars stops at the first character it cannot use, so 5x is caught by the end test. A
  // number too large for int is caught by the error code.
  return error == std::errc() && stop == end;
}

// The whole text split at `separator` into whole numbers.
bool parse_int_list(const char* text, char separator, std::vector<int>& values) {
  const char* end = text + std::strlen(text);
  const char* begin = text;
  for (;;) {
    // Without a further separator, find returns end and the piece is the last one. For 1:10:2 the
    // pieces are 1, 10 and 2; for "1:" the second piece is empty and the list is refused.
    const char* stop = std::find(begin, end, separator);
    int value = 0;
    if (!parse_int(begin, stop, value)) return false;
    values.push_back(value);
    if (stop == end) return true;
    begin = stop + 1;
  }
}

}  // namespace

std::string int_value(const std::string& flag, const char* text, int& target) {
  int value = 0;
  if (!parse_int(text, text + std::strlen(text), value)) {
    return problem(flag, text, "a whole number");
  }
  target = value;
  return "";
}

std::string int_value_at_least(const std::string& flag, const char* text, int least, int& target) {
  int value = 0;
  // The message from int_value is dropped, so bad text and a number below the bound get the same
  // wording.
  if (!int_value(flag, text, value).empty() || value < least) {
    // The temporary string behind c_str() lives until the full expression ends, which covers the
    // call.
    return problem(flag, text, ("a whole number of at least " + std::to_string(least)).c_str());
  }
  target = value;
  return "";
}

std::string switch_value(const std::string& flag, const char* text, bool& target) {
  int value = 0;
  if (!int_value(flag, text, value).empty()) return problem(flag, text, "0 or 1");
  target = value != 0;
  return "";
}

std::string real_value(const std::string& flag, const char* text, double& target) {
  char* stop = nullptr;
  const double value = std::strtod(text, &stop);
  // strtod skips leading white space by itself, so it must be looked for separately.
  const bool leading_blank = std::strchr(" \t\n\v\f\r", text[0]) != nullptr;
  // isfinite also refuses overflow: 1e999 is read as infinity.
  if (stop == text || *stop != '\0' || leading_blank || !std::isfinite(value)) {
    return problem(flag, text, "a number");
  }
  target = value;
  return "";
}

std::string positive_value(const std::string& flag, const char* text, double& target) {
  double value = 0.0;
  if (!real_value(flag, text, value).empty() || !(value > 0.0)) {
    return problem(flag, text, "a number above zero");
  }
  target = value;
  return "";
}

std::string frames_value(const std::string& flag, const char* text, frame_selection& target) {
  std::vector<int> parts;
  const bool read = parse_int_list(text, ':', parts) && (parts.size() == 2 || parts.size() == 3);
  const int step = read && parts.size() == 3 ? parts[2] : 1;
  // Testing read first keeps the indexing within the list. 2:9:3 passes and means frames 2, 5 and
  // 8. A typed LAST of 0 fails, so "to the end" exists only as the default.
  if (!read || parts[0] < 1 || parts[1] < parts[0] || step < 1) {
    return problem(flag, text, "FIRST:LAST or FIRST:LAST:STEP (1 <= FIRST <= LAST, STEP >= 1)");
  }
  target = frame_selection{parts[0], parts[1], step};
  return "";
}

std::string shard_value(const std::string& flag, const char* text, int& index, int& count) {
  std::vector<int> parts;
  const bool read = parse_int_list(text, '/', parts) && parts.size() == 2;
  // K must stay below N because it is a remainder: 3/4 passes, but no position modulo 4 gives 4.
  if (!read || parts[0] < 0 || parts[1] < 1 || parts[0] >= parts[1]) {
    return problem(flag, text, "K/N with 0 <= K < N");
  }
  index = parts[0];
  count = parts[1];
  return "";
}

#ifndef TAVRIK_ROW_FILE_NAMES_H_
#define TAVRIK_ROW_FILE_NAMES_H_

// File names in the result rows ("file", "outputs", "output_errors"). A name
// is bytes; JSON strings are UTF-8. A name that is valid UTF-8 is written as
// a plain string. Any other is written as the object
//   {"percent_encoded": "bad%FFname.img"}
// in which "%" and every byte from 0x80 up stand as %XX (upper-case hex) and
// every other byte as itself: the row stays valid JSON and the name comes
// back byte for byte (Python: urllib.parse.unquote_to_bytes). No name is
// ever written in both forms, so each form reads back unambiguously.
//
// The writer of the rows and every reader of them (tavrik-merge,
// tavrik-report) go through these functions.

#include <nlohmann/json.hpp>
#include <string>

// The key of the object form.
inline constexpr const char* row_file_name_key = "percent_encoded";

// The row value of the file name `bytes`.
nlohmann::ordered_json row_file_name(const std::string& bytes);

// The value as it stands in a row's text (rows are dumped without spaces).
std::string row_file_name_text(const std::string& bytes);

// The bytes of a percent-encoded name; false when `encoded` holds a "%" not
// followed by two hex digits.
bool percent_decoded_name(const std::string& encoded, std::string& bytes);

// The bytes of the file name a row holds in `value`, in either form; false
// when `value` is neither.
template <typename Json>
bool row_file_name_bytes(const Json& value, std::string& bytes) {
  if (value.is_string()) {
    bytes = value.template get<std::string>();
    return true;
  }
  if (!value.is_object() || value.size() != 1) return false;
  const auto encoded = value.find(row_file_name_key);
  if (encoded == value.end() || !encoded->is_string()) return false;
  return percent_decoded_name(encoded->template get<std::string>(), bytes);
}

#endif  // TAVRIK_ROW_FILE_NAMES_H_

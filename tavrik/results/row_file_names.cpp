// File names in the result rows: plain strings when valid UTF-8, else
// percent-encoded in an object.

#include "row_file_names.h"

namespace {

// nlohmann's strict dump is the UTF-8 check: it refuses any byte sequence
// that is not well-formed UTF-8 (overlong forms and surrogates included).
bool is_utf8(const std::string& bytes) {
  try {
    (void)nlohmann::json(bytes).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

std::string percent_encoded(const std::string& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : bytes) {
    if (c == '%' || c >= 0x80) {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

nlohmann::ordered_json row_file_name(const std::string& bytes) {
  if (is_utf8(bytes)) return bytes;
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value[row_file_name_key] = percent_encoded(bytes);
  return value;
}

std::string row_file_name_text(const std::string& bytes) {
  return row_file_name(bytes).dump();
}

bool percent_decoded_name(const std::string& encoded, std::string& bytes) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded += encoded[i];
      continue;
    }
    const int high = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(encoded[i + 2]) : -1;
    if (low < 0) return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  bytes = std::move(decoded);
  return true;
}

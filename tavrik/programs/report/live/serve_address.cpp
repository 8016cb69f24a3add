// Parsing the --serve value.

#include "serve_address.h"

namespace {

// Five digits at most keep value within 99999, so the int cannot overflow before the range check.
// port is written only on success.
bool parse_port(const std::string& digits, int& port) {
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

bool parse_serve_address(const std::string& text, serve_address& address, std::string& error) {
  serve_address parsed;
  // Splitting at the last colon turns "[::1]:8080" into "::1" and 8080. "::1:8080" leaves a host
  // with colons but no brackets, which is cleared and so refused, as is ":8080". Without a colon
  // the default host stays.
  const std::size_t colon = text.rfind(':');
  std::string port = text;
  if (colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      host.clear();  // an IPv6 address needs its brackets
    }
    parsed.host = host;
  }
  if (parsed.host.empty() || !parse_port(port, parsed.port)) {
    error = "\"" + text + "\" is not [ADDRESS:]PORT (a port from 0 to 65535; 0 picks a free one)";
    return false;
  }
  // Assigned only here, so a refused text leaves the caller's address unchanged.
  address = parsed;
  return true;
}

std::string serve_url(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

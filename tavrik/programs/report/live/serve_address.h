#ifndef TAVRIK_REPORT_SERVE_ADDRESS_H_
#define TAVRIK_REPORT_SERVE_ADDRESS_H_

// Where the live page listens: the value of --serve, "[ADDRESS:]PORT".

#include <string>

struct serve_address {
  std::string host = "127.0.0.1";  // loopback unless an address is given
  int port = 0;                    // 0: any free port
};

// Reads "PORT", "ADDRESS:PORT" or "[IPV6]:PORT" (PORT 0 to 65535). Returns
// false with `error` set ("... is not [ADDRESS:]PORT") otherwise.
bool parse_serve_address(const std::string& text, serve_address& address, std::string& error);

// "http://HOST:PORT/", IPv6 hosts in brackets.
std::string serve_url(const std::string& host, int port);

#endif  // TAVRIK_REPORT_SERVE_ADDRESS_H_

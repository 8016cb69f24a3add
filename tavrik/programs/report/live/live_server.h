#ifndef TAVRIK_REPORT_LIVE_SERVER_H_
#define TAVRIK_REPORT_LIVE_SERVER_H_

// The live report page over HTTP: a small read-only server that serves the
// page and its assets, the result rows added so far (as --json wrote them)
// and the files those rows name in their "outputs", by row number and kind,
// never by a path from the request. Rows are added while it serves, from any
// thread; the page asks for new ones every second and draws them as they come.
//
//   GET /                 the page (its assets: /live.js, /live.css, /report.css,
//                         /chart.js, /chart-licence.txt, /icon.svg)
//   GET /rows?from=N      JSON array of rows N, N+1, ... (at most rows_per_reply)
//   GET /file/ROW/KIND    the row's output of that kind (see output_files.h)
//
// Every other path is 404, a malformed one 400, any method but GET and HEAD 405.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve_address.h"

namespace httplib {
class Server;
}

class live_server {
 public:
  static constexpr std::size_t rows_per_reply = 5000;

  // Relative paths in the rows' "outputs" are taken from `products_base`
  // (the folder tavrik ran in).
  explicit live_server(std::filesystem::path products_base);
  ~live_server();  // stops serving
  live_server(const live_server&) = delete;
  live_server& operator=(const live_server&) = delete;

  // Binds the address and serves on a thread of its own. Returns false with
  // `error` set when the address cannot be bound or serving has started.
  bool start(const serve_address& address, std::string& error);

  // The bound address, "http://HOST:PORT/" (port 0 replaced by the one chosen).
  std::string url() const;

  // Adds one result row: `line` is one JSON object, as one line of --json
  // holds it (no newline). Rows are numbered from 0 in the order added.
  // Returns false, adding nothing, when the line is not a JSON object.
  // Safe to call from any thread, before or while serving.
  bool append_row(std::string line);

  std::size_t row_count() const;

  // Stops serving and waits for the server's thread; safe to call twice.
  void stop();

 private:
  void add_routes();
  std::string rows_reply(std::size_t from) const;
  bool row_line(std::size_t row, std::string& line) const;

  const std::filesystem::path products_base_;
  mutable std::shared_mutex rows_mutex_;
  std::vector<std::string> rows_;  // each row kept as its line, nothing more
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::string url_;
};

#endif  // TAVRIK_REPORT_LIVE_SERVER_H_

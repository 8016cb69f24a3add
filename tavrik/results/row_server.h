#ifndef TAVRIK_ROW_SERVER_H_
#define TAVRIK_ROW_SERVER_H_

// tavrik --serve: the live page over this run's rows, served as they are
// written, from a serving process of its own (row_sink_process.h) so that
// the server's threads never live in the run's process. Products are served
// relative to the folder tavrik runs in, as the rows name them.

#include <memory>
#include <string>

#include "programs/report/live/serve_address.h"
#include "row_sink_process.h"

class row_server {
 public:
  // Starts the serving process and binds `address`; null with `error` set
  // when it cannot. `serve_after`: seconds to go on serving after the run.
  static std::unique_ptr<row_server> start(const serve_address& address, int serve_after,
                                           std::string& error);

  // "http://HOST:PORT/", the port chosen when 0 was asked for.
  const std::string& url() const { return url_; }

  // Serves one more result row (its line feed, if any, is left out).
  void serve(const std::string& json_line);
  // The run has ended: serves `serve_after` seconds longer, less when
  // `stop_fd` becomes readable, then stops the serving process.
  void finish(int stop_fd);

 private:
  row_server(std::unique_ptr<row_sink_process> process, std::string url)
      : process_(std::move(process)), url_(std::move(url)) {}

  std::unique_ptr<row_sink_process> process_;
  std::string url_;
  bool lost_ = false;
};

#endif  // TAVRIK_ROW_SERVER_H_

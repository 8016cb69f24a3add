// The serving process of tavrik --serve and the run's side of it. Messages
// are 'r' a row and 'e' the end of the run.

#include "row_server.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "console/diagnostics.h"
#include "programs/report/live/live_server.h"

namespace {

constexpr char row_message = 'r';
constexpr char end_message = 'e';

// Serves until the run's side is gone or, after the end message, for
// `serve_after` seconds more or until the run's side closes the socket.
int serving_process(row_sink_channel& channel, const serve_address& address, int serve_after) {
  std::error_code ignored;
  live_server server(std::filesystem::current_path(ignored));
  std::string error;
  if (!server.start(address, error)) {
    channel.failed(error);
    return 1;
  }
  channel.ready(server.url());
  char kind = 0;
  std::string text;
  while (channel.next(kind, text)) {
    if (kind == end_message) {
      channel.wait_until_closed(serve_after);
      break;
    }
    server.append_row(std::move(text));
  }
  server.stop();
  return 0;
}

}  // namespace

std::unique_ptr<row_server> row_server::start(const serve_address& address, int serve_after,
                                              std::string& error) {
  std::string url;
  std::unique_ptr<row_sink_process> process = row_sink_process::start(
      [address, serve_after](row_sink_channel& channel) {
        return serving_process(channel, address, serve_after);
      },
      url, error);
  if (!process) return nullptr;
  return std::unique_ptr<row_server>(new row_server(std::move(process), url));
}

void row_server::serve(const std::string& json_line) {
  if (lost_) return;
  std::string row = json_line;
  if (!row.empty() && row.back() == '\n') row.pop_back();
  if (process_->send(row_message, row)) return;
  lost_ = true;
  report_problem("--serve: the serving process has ended; no more rows are served");
}

void row_server::finish(int stop_fd) {
  if (!lost_ && process_->send(end_message, "")) process_->wait_for_leave(stop_fd);
  process_->finish();
}

// The run's side of tavrik --serve: it starts the serving process
// (network/row_serving.h) and sends it the rows.

#include "row_server.h"

#include <utility>

#include "console/diagnostics.h"
#include "network/network_module.h"

std::unique_ptr<row_server> row_server::start(const serve_address& address, int serve_after,
                                              std::string& error) {
  std::string url;
  // `url` receives the note that the serving process sends with ready().
  std::unique_ptr<row_sink_process> process = row_sink_process::start(
      [address, serve_after](row_sink_channel& channel) {
        const network_module* network = network_module_for(channel);
        return network != nullptr ? network->serve_rows(channel, address, serve_after) : 1;
      },
      url, error);
  if (!process) return nullptr;
  return std::unique_ptr<row_server>(new row_server(std::move(process), url));
}

void row_server::serve(const std::string& json_line) {
  // Once a send has failed, later rows are dropped without a word and finish() skips its wait.
  if (lost_) return;
  std::string row = json_line;
  if (!row.empty() && row.back() == '\n') row.pop_back();
  if (process_->send(row_sink_message::row, row)) return;
  lost_ = true;
  report_problem("--serve: the serving process has ended; no more rows are served");
}

void row_server::finish(int stop_fd) {
  // The wait has to come before process_->finish(), which closes the socket and would cut the
  // `serve_after` seconds short. If the end message cannot be sent, there is no wait and only the
  // closing is left to do.
  if (!lost_ && process_->send(row_sink_message::end, "")) process_->wait_for_leave(stop_fd);
  process_->finish();
}

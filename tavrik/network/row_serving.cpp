// The serving process of --serve.

#include "row_serving.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "programs/report/live/live_server.h"

// Reports the start to the run, as ready with the page's URL or failed with the error, then feeds
// each row to the live server until the channel or the run ends.
int serve_rows(row_sink_channel& channel, const serve_address& address, int serve_after) {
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
    // The end message is only a signal: its text is never appended as a row.
    if (kind == row_sink_message::end) {
      channel.wait_until_closed(serve_after);
      break;
    }
    server.append_row(std::move(text));
  }
  server.stop();
  return 0;
}

// The publishing process and the run's side of it. Messages are 'r' a row
// and 'e' the end.

#include "row_publisher.h"

#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "console/diagnostics.h"

namespace {

constexpr char row_message = 'r';
constexpr char end_message = 'e';

// Sends until the end message or until the run's side is gone; a message
// that cannot go at once (no room for a subscriber) is dropped for it.
void publish_loop(row_sink_channel& channel, zmq::socket_t& socket) {
  char kind = 0;
  std::string text;
  while (channel.next(kind, text)) {
    try {
      (void)socket.send(zmq::buffer(text), zmq::send_flags::dontwait);
    } catch (const zmq::error_t&) {
      // A message that cannot be sent is lost for its subscribers only.
    }
    if (kind == end_message) return;
  }
}

// The publishing process: binds, says whether it could, publishes; the
// end message still goes out after an interrupt, which the run handles.
int publishing_process(row_sink_channel& channel, const std::string& endpoint) {
  try {
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pub);
    socket.set(zmq::sockopt::linger, row_publisher::linger_ms);
    try {
      socket.bind(endpoint);
    } catch (const zmq::error_t& e) {
      channel.failed(e.what());
      return 1;
    }
    channel.ready("");
    publish_loop(channel, socket);
    socket.close();
    context.close();
  } catch (const zmq::error_t&) {
    return 1;
  }
  return 0;
}

}  // namespace

std::unique_ptr<row_publisher> row_publisher::start(const std::string& endpoint,
                                                    std::string& error) {
  std::string note;
  std::unique_ptr<row_sink_process> process = row_sink_process::start(
      [endpoint](row_sink_channel& channel) { return publishing_process(channel, endpoint); },
      note, error);
  if (!process) return nullptr;
  return std::unique_ptr<row_publisher>(new row_publisher(std::move(process)));
}

row_publisher::~row_publisher() { finish(); }

bool row_publisher::send_message(char kind, const std::string& payload) {
  if (finished_ || lost_) return false;
  if (process_->send(kind, payload)) return true;
  lost_ = true;
  report_problem("--publish: the publishing process has ended; no more rows are published");
  return false;
}

void row_publisher::publish(const std::string& json_line) {
  std::string row = json_line;
  if (!row.empty() && row.back() == '\n') row.pop_back();
  ++images_;
  const nlohmann::json parsed = nlohmann::json::parse(row, nullptr, false);
  const std::string status =
      parsed.is_object() && parsed.contains("status") && parsed["status"].is_string()
          ? parsed["status"].get<std::string>()
          : "failed";
  if (status == "ok") {
    ++ok_;
  } else if (status == "unreadable") {
    ++unreadable_;
  } else if (status == "skipped") {
    ++skipped_;
  } else {
    ++failed_;
  }
  send_message(row_message, row);
}

void row_publisher::finish() {
  if (finished_) return;
  nlohmann::ordered_json end;
  end["end"] = true;
  end["images"] = images_;
  end["ok"] = ok_;
  end["unreadable"] = unreadable_;
  end["skipped"] = skipped_;
  end["failed"] = failed_;
  send_message(end_message, end.dump());
  finished_ = true;
  process_->finish();
}

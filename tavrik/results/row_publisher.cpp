// The run's side of --publish: it starts the publishing process
// (network/row_publishing.h), sends it the rows and counts them by status.

#include "row_publisher.h"

#include <nlohmann/json.hpp>

#include "console/diagnostics.h"
#include "network/network_module.h"

// Returns only once the new process has answered with ready() or failed(), so an endpoint that
// cannot be bound is known here, before the first row.
std::unique_ptr<row_publisher> row_publisher::start(const std::string& endpoint,
                                                    std::string& error) {
  std::string note;
  std::unique_ptr<row_sink_process> process = row_sink_process::start(
      [endpoint](row_sink_channel& channel) {
        // Runs in the forked process; without a network module that process leaves with exit
        // status 1.
        const network_module* network = network_module_for(channel);
        return network != nullptr ? network->publish_rows(channel, endpoint) : 1;
      },
      note, error);
  if (!process) return nullptr;
  return std::unique_ptr<row_publisher>(new row_publisher(std::move(process)));
}

row_publisher::~row_publisher() { finish(); }

bool row_publisher::send_message(char kind, const std::string& payload) {
  // After a loss publish() goes on counting rows, but nothing more is sent and the problem is
  // reported just once.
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
  // The `false` turns parse exceptions off: text that is not JSON gives a discarded value, which
  // is no object and so counts as failed. A missing or unlisted status does too, which keeps
  // `images_` equal to the sum of the four counts.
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
  send_message(row_sink_message::row, row);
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
  // Has to come before `finished_` is set, since send_message() refuses everything after that.
  send_message(row_sink_message::end, end.dump());
  finished_ = true;
  process_->finish();
}

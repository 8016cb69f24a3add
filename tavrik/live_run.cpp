// The loop of a live run: this process waits on the workers' results and on
// the receiving process together, asks for a message only when a worker is
// free to take it (so that frames not yet taken stay with the sender),
// decodes start and end messages itself and hands image messages to the
// workers, each preceded by the start of its series when that worker has
// not had it yet.

#include "live_run.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "json_row.h"
#include "libimage/stream.h"
#include "run_stop.h"
#include "stream_frames.h"
#include "temp_registry.h"
#include "worker_pool.h"
#include "workers.h"

namespace {

using clock_type = std::chrono::steady_clock;

class stream_run {
 public:
  stream_run(stream_receiver& receiver, Kelvo::diffimage& analysis, const userdata& settings,
             result_writer& results)
      : receiver_(receiver),
        settings_(settings),
        results_(results),
        pool_(analysis, settings, settings.jobs == 0 ? usable_cores() : settings.jobs),
        decoder_(stream_options(settings)) {}

  void run() {
    last_message_ = clock_type::now();
    while (!run_stop::requested()) {
      if (!pool_.any_running()) {
        report_problem("--stream: no worker process could be started");
        open_ = false;
      }
      if (open_ && pool_.idle_worker() >= 0 && !receiver_.ask()) source_ended();
      if (!open_ && !pool_.any_busy()) break;
      const int timeout_ms = idle_timeout_ms();
      if (open_ && timeout_ms == 0) {
        open_ = false;  // idle for --idle seconds: the run ends once its frames are done
        continue;
      }
      done_.clear();
      const bool message_ready =
          pool_.wait(done_, open_ && receiver_.asked() ? receiver_.fd() : -1, timeout_ms);
      for (worker_pool::finished_report& finished : done_) write(finished.second);
      if (message_ready && !run_stop::requested()) take_message();
    }
    pool_.stop();
  }

 private:
  // Milliseconds left of --idle (-1: no limit; 0: over).
  int idle_timeout_ms() const {
    if (settings_.idle_seconds <= 0 || !open_) return -1;
    const auto end = last_message_ + std::chrono::duration_cast<clock_type::duration>(
                                         std::chrono::duration<double>(settings_.idle_seconds));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

  void source_ended() {
    if (open_) report_problem("--stream " + settings_.stream_endpoint + ": the receiver has ended");
    open_ = false;
  }

  // Writes a row as the next of the run: its index counts the rows.
  void write(item_report& report) {
    nlohmann::ordered_json row = nlohmann::ordered_json::parse(report.json_line, nullptr, false);
    if (row.is_object()) {
      row["index"] = written_++;
      report.json_line = json_line(row);
    }
    results_.write(report);
  }

  void take_message() {
    if (!receiver_.take(task_.bytes)) {
      source_ended();
      return;
    }
    last_message_ = clock_type::now();
    const stream_label label = read_stream_label(task_.bytes.data(), task_.bytes.size());
    if (label.type == "image") {
      hand_image(label);
    } else {
      decode_here(label);
    }
  }

  void hand_image(const stream_label& label) {
    const int worker = pool_.idle_worker();
    task_.what = worker_task::kind::stream_image;
    task_.item = stream_item(settings_, label.series_id, label.image_id);
    task_.index = 0;
    task_.total = -1;
    // The free worker may have died meanwhile and found no replacement.
    if (worker < 0 ||
        !pool_.hand(worker, task_, next_tag_++, series_ > 0 ? &start_ : nullptr, series_)) {
      item_report lost = pool_.lost_report(task_, "no worker process could be started");
      write(lost);
    }
  }

  // Start and end messages, and messages of no known type, are decoded
  // here: a start is kept for the workers, an end counts for --series.
  void decode_here(const stream_label& label) {
    const stream_kind kind = decoder_.decode(task_.bytes.data(), task_.bytes.size());
    if (kind == stream_kind::start) {
      start_ = task_.bytes;
      ++series_;
    } else if (kind == stream_kind::end) {
      ++series_ended_;
      if (settings_.stream_series > 0 && series_ended_ >= settings_.stream_series) open_ = false;
    } else if (kind == stream_kind::error) {
      write_unreadable(stream_item(settings_, label.series_id, label.image_id), decoder_.error());
    }
  }

  // The row of a message that could not be decoded, with the console block
  // and the line on standard error a frame that cannot be read gives.
  void write_unreadable(const work_item& item, const std::string& reason) {
    item_outcome outcome;
    outcome.status = item_status::unreadable;
    outcome.message = reason;
    item_report report = report_of(item, 0, std::nullopt, outcome);
    report.console = "\nProcessing image file " + item.display_name() +
                     " ......\n!! Failed in reading image file.\n";
    const std::string problem = "tavrik: " + item.display_name() + ": " + reason + "\n";
    if (settings_.json_file == "-") {
      report.console += problem;
    } else {
      report.problems = problem;
    }
    write(report);
  }

  stream_receiver& receiver_;
  const userdata& settings_;
  result_writer& results_;
  worker_pool pool_;
  stream_decoder decoder_;
  worker_task task_;  // its message buffer is reused from message to message
  std::string start_;  // the last start message
  long series_ = 0;    // start messages seen
  int series_ended_ = 0;
  long next_tag_ = 0;
  std::size_t written_ = 0;
  bool open_ = true;  // more messages are taken
  clock_type::time_point last_message_;
  std::vector<worker_pool::finished_report> done_;
};

}  // namespace

void run_stream(stream_receiver& receiver, Kelvo::diffimage& analysis, const userdata& settings,
                result_writer& results) {
  temp_registry::share_with_children();
  stream_run run(receiver, analysis, settings, results);
  run.run();
}

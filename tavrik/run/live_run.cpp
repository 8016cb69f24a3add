// The loop of a live run: this process waits on the workers' results and on
// the source process together, asks for a message only when a worker is
// free to take it (so that frames not yet taken stay with their source) or,
// when the feed takes ahead, when it holds none (one frame in hand at most),
// lets the feed make a task of it, and hands that to a free worker,
// preceded by the start of its series when that worker has not had it yet.

#include "live_run.h"

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/diagnostics.h"
#include "results/json_row.h"
#include "run/stop/run_stop.h"
#include "run/workers/worker_pool.h"
#include "run/workers/workers.h"

namespace {

using clock_type = std::chrono::steady_clock;

class live_loop {
 public:
  live_loop(source_process& source, live_feed& feed, Kelvo::diffimage& analysis,
            const userdata& settings, double idle_seconds, result_writer& results)
      : source_(source),
        feed_(feed),
        idle_seconds_(idle_seconds),
        results_(results),
        pool_(analysis, settings, settings.jobs == 0 ? usable_cores() : settings.jobs) {}

  void run() {
    while (!run_stop::requested()) {
      if (!pool_.any_running()) {
        report_problem(feed_.name() + ": no worker process could be started");
        open_ = false;
      }
      if (holding_ && pool_.idle_worker() >= 0) hand();
      if (open_ && wants_message()) ask();
      if (!open_ && !pool_.any_busy() && !holding_) break;
      const int timeout_ms = idle_timeout_ms();
      if (open_ && timeout_ms == 0) {
        open_ = false;  // idle for --idle seconds: the run ends once its frames are done
        continue;
      }
      done_.clear();
      const bool message_ready =
          pool_.wait(done_, open_ && source_.asked() ? source_.fd() : -1, timeout_ms);
      for (worker_pool::finished_report& finished : done_) {
        finish(finished.first, std::move(finished.second));
      }
      if (message_ready && !run_stop::requested()) take_message();
    }
    pool_.stop();
    write_ready(true);
  }

 private:
  bool wants_message() const {
    if (holding_) return false;
    return feed_.take_ahead() || pool_.idle_worker() >= 0;
  }

  // Asks for the next message; the idle time counts from the first ask
  // after a message, or from when a worker came free, so that time spent
  // with every worker busy is not idle.
  void ask() {
    const bool new_ask = !source_.asked();
    if (!source_.ask()) {
      source_ended();
      return;
    }
    if (new_ask) asked_at_ = clock_type::now();
  }

  // Milliseconds left of the idle time (-1: no limit; 0: over).
  int idle_timeout_ms() {
    if (idle_seconds_ <= 0 || !open_ || !source_.asked()) return -1;
    if (pool_.idle_worker() < 0) {
      idle_paused_ = true;
      return -1;
    }
    if (idle_paused_) asked_at_ = clock_type::now();
    idle_paused_ = false;
    const auto end = asked_at_ + std::chrono::duration_cast<clock_type::duration>(
                                     std::chrono::duration<double>(idle_seconds_));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

  void source_ended() {
    if (open_) report_problem(feed_.name() + ": the source process has ended");
    open_ = false;
  }

  void take_message() {
    if (!source_.take(message_)) {
      source_ended();
      return;
    }
    task_.in_file = message_.in_file;
    task_.file = std::move(message_.file);
    task_.bytes.swap(message_.bytes);
    item_report report;
    switch (feed_.take(task_, report)) {
      case live_feed::step::hand:
        holding_ = true;
        if (pool_.idle_worker() >= 0) hand();
        results_.set_waiting(source_.waiting() + (holding_ ? 1 : 0));
        return;
      case live_feed::step::write:
        finish(next_tag_++, std::move(report));
        break;
      case live_feed::step::end:
        open_ = false;
        break;
      case live_feed::step::none:
        break;
    }
    results_.set_waiting(source_.waiting());
    task_.file.reset();
  }

  // Hands the task in hand to a free worker, which holds its own descriptor
  // of the message's file from then on.
  void hand() {
    holding_ = false;
    results_.set_waiting(source_.waiting());
    const int worker = pool_.idle_worker();
    const long tag = next_tag_++;
    long series = 0;
    const std::string* start = feed_.series_start(series);
    // The free worker may have died meanwhile and found no replacement.
    if (worker < 0 || !pool_.hand(worker, task_, tag, start, series)) {
      finish(tag, pool_.lost_report(task_, "no worker process could be started"));
    }
    task_.file.reset();
  }

  // A finished report waits until those of the frames ready before it are
  // written.
  void finish(long tag, item_report report) {
    finished_.emplace(tag, std::move(report));
    write_ready(false);
  }

  // Writes the finished reports in the order of their tags, past the gaps a
  // stop leaves when `past_gaps`; each row's index counts the rows.
  void write_ready(bool past_gaps) {
    for (auto it = finished_.begin();
         it != finished_.end() && (past_gaps || it->first == next_to_write_);
         it = finished_.erase(it)) {
      nlohmann::ordered_json row =
          nlohmann::ordered_json::parse(it->second.json_line, nullptr, false);
      if (row.is_object()) {
        row["index"] = written_++;
        it->second.json_line = json_line(row);
      }
      results_.write(it->second);
      next_to_write_ = it->first + 1;
    }
  }

  source_process& source_;
  live_feed& feed_;
  double idle_seconds_;
  result_writer& results_;
  worker_pool pool_;
  source_message message_;
  worker_task task_;  // its message buffer is reused from message to message
  long next_tag_ = 0;
  long next_to_write_ = 0;
  std::size_t written_ = 0;
  std::map<long, item_report> finished_;
  bool open_ = true;      // more messages are taken
  bool holding_ = false;  // task_ waits for a free worker
  bool idle_paused_ = false;
  clock_type::time_point asked_at_ = clock_type::now();
  std::vector<worker_pool::finished_report> done_;
};

}  // namespace

void run_live(source_process& source, live_feed& feed, Kelvo::diffimage& analysis,
              const userdata& settings, double idle_seconds, result_writer& results) {
  live_loop loop(source, feed, analysis, settings, idle_seconds, results);
  loop.run();
}

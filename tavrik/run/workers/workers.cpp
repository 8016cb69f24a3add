// The item loop in this process, and the run of a work list by the pool of
// worker processes.

#include "workers.h"

#include <sched.h>

#include <map>
#include <optional>

#include "results/item_report.h"
#include "results/outcome.h"
#include "run/image/run_image.h"
#include "run/stop/run_stop.h"
#include "sources/item_reader.h"
#include "worker_pool.h"

namespace {

// Writes the finished reports from position `written` on, in order, past
// the gaps a stop leaves.
void write_finished(std::map<std::size_t, item_report>& finished, std::size_t& written,
                    bool past_gaps, result_writer& results) {
  for (auto it = finished.begin(); it != finished.end() && (past_gaps || it->first == written);
       it = finished.erase(it)) {
    results.write(it->second);
    written = it->first + 1;
  }
}

// The task of the item at `position` of the run's list.
worker_task item_task(const std::vector<work_item>& items, std::size_t position) {
  worker_task task;
  task.item = items[position];
  task.index = position;
  task.total = static_cast<std::int64_t>(items.size());
  return task;
}

}  // namespace

void run_in_process(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, result_writer& results) {
  item_reader source;
  for (std::size_t position : positions) {
    if (run_stop::requested()) return;
    results.before_item();
    const item_outcome outcome = run_image(items[position], analysis, settings, source);
    if (run_stop::requested()) return;  // abandoned, whatever it got to
    results.write(report_of(items[position], position, std::optional<std::size_t>(items.size()),
                            outcome));
  }
}

void run_in_workers(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, int workers,
                    result_writer& results) {
  worker_pool pool(analysis, settings, workers);
  std::map<std::size_t, item_report> finished;
  const std::size_t window = 2 * static_cast<std::size_t>(workers);
  std::size_t next = 0;
  std::size_t written = 0;
  std::vector<worker_pool::finished_report> done;
  while (written < positions.size() && !run_stop::requested()) {
    if (!pool.any_running()) {
      // No process is left to analyse the rest.
      for (; next < positions.size(); ++next) {
        finished[next] = pool.lost_report(item_task(items, positions[next]),
                                          "no worker process could be started");
      }
    }
    // At most `window` ahead of the next one to be written, so that
    // finished reports waiting for their turn stay few.
    for (int w = pool.idle_worker(); w >= 0 && next < positions.size() &&
                                     next < written + window && !run_stop::requested();
         w = pool.idle_worker()) {
      const worker_task task = item_task(items, positions[next]);
      if (!pool.hand(w, task, static_cast<long>(next))) {
        finished[next] = pool.lost_report(task, "no worker process could be started");
      }
      ++next;
    }
    done.clear();
    pool.wait(done, -1, -1);
    for (auto& [tag, report] : done) finished[static_cast<std::size_t>(tag)] = std::move(report);
    write_finished(finished, written, false, results);
  }
  pool.stop();
  write_finished(finished, written, true, results);
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

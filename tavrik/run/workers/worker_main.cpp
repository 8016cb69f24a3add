// A worker process' loop over its tasks.

#include "worker_main.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "results/item_report.h"
#include "results/outcome.h"
#include "run/image/run_image.h"
#include "sources/item_reader.h"
#include "sources/live/stream_frames.h"
#include "worker_messages.h"

namespace {

// Test hooks: a worker aborts (as a crashing library would) or hangs (as a
// library looping on a damaged file would) when it is handed the item of
// this name (the file's base name, or the display name of a frame).
const char* const abort_on_variable = "TAVRIK_TEST_ABORT_ON";
const char* const hang_on_variable = "TAVRIK_TEST_HANG_ON";

bool named_by(const char* variable, const work_item& item) {
  const char* name = std::getenv(variable);
  if (name == nullptr || name[0] == '\0') return false;
  return base_name(item.display_name()) == name || base_name(item.file) == name;
}

void abort_or_hang_when_asked(const work_item& item) {
  if (named_by(hang_on_variable, item)) {
    for (;;) pause();
  }
  if (!named_by(abort_on_variable, item)) return;
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a test leaves no core file behind
  std::abort();
}

std::optional<std::size_t> total_of(const worker_task& task) {
  if (task.total < 0) return std::nullopt;
  return static_cast<std::size_t>(task.total);
}

// What a worker process holds from task to task.
struct worker_side {
  Kelvo::diffimage& analysis;
  const userdata& settings;
  item_reader files;
  stream_frames stream;
};

// The message's memory file is closed once read: its pages are not held
// through the analysis.
item_outcome screen_stream_image(worker_side& side, worker_task& task) {
  if (task.in_file) {
    side.stream.decode_image(task.file);
    task.file.reset();
  } else {
    side.stream.decode_image(task.bytes);
  }
  item_outcome outcome = run_image_read(
      task.item, side.analysis, side.settings, side.stream.working_set(),
      [&side](img_object* img, std::string& reason) { return side.stream.read(img, reason); });
  outcome.series_id = side.stream.series_id();
  outcome.series_unique_id = side.stream.series_unique_id();
  return outcome;
}

item_outcome screen_task(worker_side& side, worker_task& task) {
  if (task.what == worker_task::kind::stream_image) return screen_stream_image(side, task);
  return run_image(task.item, side.analysis, side.settings, side.files);
}

// Screens one task's item with its console block and problems caught in
// texts. With the console on standard error (--json -) both share one text,
// so that their lines keep the order one process gives them.
item_report screen_captured(worker_side& side, worker_task& task) {
  std::ostringstream console;
  std::ostringstream problems;
  const bool one_stream = side.settings.json_file == "-";
  std::streambuf* old_out = std::cout.rdbuf(console.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(one_stream ? console.rdbuf() : problems.rdbuf());
  abort_or_hang_when_asked(task.item);
  const item_outcome outcome = screen_task(side, task);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  item_report report = report_of(task.item, task.index, total_of(task), outcome);
  report.console = console.str();
  report.problems = problems.str();
  return report;
}

}  // namespace

void worker_main(Kelvo::diffimage& analysis, const userdata& settings, int task_fd,
                 int result_fd) {
  worker_side side{analysis, settings, {}, stream_frames(settings)};
  worker_task task;
  while (receive_task(task_fd, task)) {
    if (task.what == worker_task::kind::stream_start) {
      side.stream.keep_start(task.bytes);
      continue;
    }
    if (!send_report(result_fd, screen_captured(side, task))) break;
  }
  // _exit: buffers inherited from the parent must never be flushed twice.
  _exit(0);
}

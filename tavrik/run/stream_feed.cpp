// A detector's stream as the feed of a live run.

#include "stream_feed.h"

#include <optional>

#include "results/outcome.h"
#include "sources/live/stream_frames.h"
#include "sources/work_list.h"

stream_feed::stream_feed(const userdata& settings)
    : settings_(settings), decoder_(stream_options(settings)) {}

live_feed::step stream_feed::take(worker_task& task, item_report& report) {
  if (!task.in_file) return take_bytes(task.bytes.data(), task.bytes.size(), task, report);
  std::string reason;
  if (!view_.map(task.file, reason)) {
    // Without the mapping no label can be read, so the row is made with -1 for both series and
    // image.
    report = unreadable_report(stream_item(settings_, -1, -1), reason, settings_);
    return step::write;
  }
  const step next = take_bytes(view_.data(), view_.size(), task, report);
  // The mapping lasts only for this call, so whatever is needed later must be copied out before
  // this point.
  view_.unmap();
  return next;
}

live_feed::step stream_feed::take_bytes(const void* bytes, std::size_t size, worker_task& task,
                                        item_report& report) {
  // The label alone decides the path: images are handed on, anything else is decoded here. Its
  // image_id is one below the number tested against --frames, so image_id 4 is tested as frame 5.
  const stream_label label = read_stream_label(bytes, size);
  if (label.type != "image") return decode_here(label, bytes, size, report);
  // Frames --frames leaves out are dropped unread; one whose number cannot
  // be read is handed on, so that its row says what is wrong with it.
  if (label.image_id >= 0 && !frame_selected(label.image_id + 1, settings_.frames)) return step::none;
  task.what = worker_task::kind::stream_image;
  task.item = stream_item(settings_, label.series_id, label.image_id);
  task.index = 0;
  task.total = -1;
  return step::hand;
}

// Null, with `series` 0, until the first start message. The pointer is to the feed's own string,
// which the next start message overwrites; `series` grows by one with each start, so a change of
// it tells of a new text.
const std::string* stream_feed::series_start(long& series) const {
  series = series_;
  return series_ > 0 ? &start_ : nullptr;
}

// Start and end messages, and messages of no known type, are decoded here.
live_feed::step stream_feed::decode_here(const stream_label& label, const void* bytes,
                                         std::size_t size, item_report& report) {
  const stream_kind kind = decoder_.decode(bytes, size);
  if (kind == stream_kind::start) {
    // Copied, since the bytes may lie in a mapping that take() removes on return.
    start_.assign(static_cast<const char*>(bytes), size);
    ++series_;
  } else if (kind == stream_kind::end) {
    ++series_ended_;
    // With --series 2 the first end message gives step::none and the second ends the run; at 0 or
    // below, end messages never end it.
    if (settings_.stream_series > 0 && series_ended_ >= settings_.stream_series) return step::end;
  } else if (kind == stream_kind::error) {
    report = unreadable_report(stream_item(settings_, label.series_id, label.image_id),
                               decoder_.error(), settings_);
    return step::write;
  }
  return step::none;
}

item_report unreadable_report(const work_item& item, const std::string& reason,
                              const userdata& settings) {
  item_outcome outcome;
  outcome.status = item_status::unreadable;
  outcome.message = reason;
  item_report report = report_of(item, 0, std::nullopt, outcome);
  report.console = "\nProcessing image file " + item.display_name() +
                   " ......\n!! Failed in reading image file.\n";
  const std::string problem = "tavrik: " + item.display_name() + ": " + reason + "\n";
  // When the rows go to standard output, the problem line joins the console block instead of being
  // kept apart in `problems`.
  if (settings.json_file == "-") {
    report.console += problem;
  } else {
    report.problems = problem;
  }
  return report;
}

// A watched folder as the feed of a live run.

#include "watch_feed.h"

#include "console/diagnostics.h"
#include "sources/work_list.h"
#include "sources/live/watch_process.h"

live_feed::step watch_feed::take(worker_task& task, item_report& /*report*/) {
  watch_message message;
  if (!decode_watch_message(task.bytes, message)) {
    report_problem(name() + ": a message of the watch process makes no sense; the watch ends");
    return step::end;
  }
  if (message.ended) return step::end;
  if (message.item.frame > 0 && !frame_selected(message.item.frame, settings_.frames)) {
    return step::none;
  }
  task.what = worker_task::kind::item;
  task.item = watch_work_item(message.item, settings_);
  task.index = 0;
  task.total = -1;
  task.bytes.clear();
  if (message.item.repeat) {
    report_problem(task.item.display_name() + ": written again after it was screened; screened again");
  }
  return step::hand;
}

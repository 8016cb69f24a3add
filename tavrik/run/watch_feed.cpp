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
  note_product_clash(task.item);
  return step::hand;
}

// Another file of the same stem (x.cbf after x.img) writes its products over
// those of the first: the later file is screened, and standard error says
// whose products it replaces.
void watch_feed::note_product_clash(const work_item& item) {
  if (!item.open_error.empty()) return;  // nothing is written for it
  const auto [entry, fresh] = file_of_place_.emplace(product_place(item.stem), item.file);
  if (fresh || entry->second == item.file) return;
  report_problem(item.display_name() + ": its products have the names of those of " +
                 entry->second + ", screened before; they are replaced");
  entry->second = item.file;
}

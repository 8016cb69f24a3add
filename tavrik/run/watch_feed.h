#ifndef TAVRIK_RUN_WATCH_FEED_H_
#define TAVRIK_RUN_WATCH_FEED_H_

// The items of a watched folder in a live run: each goes to a worker as the
// file or stack frame it names; a file rewritten after it was screened is
// screened again, and standard error says so.

#include <map>
#include <string>

#include "cli/userdata.h"
#include "live_feed.h"

class watch_feed : public live_feed {
 public:
  explicit watch_feed(const userdata& settings) : settings_(settings) {}
  step take(worker_task& task, item_report& report) override;
  const std::string* series_start(long& series) const override {
    series = 0;
    return nullptr;
  }
  std::string name() const override { return "--watch " + settings_.watch_folder; }

 private:
  void note_product_clash(const work_item& item);

  const userdata& settings_;
  std::map<std::string, std::string> file_of_place_;  // product place -> file screened there
};

#endif  // TAVRIK_RUN_WATCH_FEED_H_

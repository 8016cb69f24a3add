#ifndef TAVRIK_RUN_STREAM_FEED_H_
#define TAVRIK_RUN_STREAM_FEED_H_

// The messages of a detector's stream in a live run: image messages go to
// the workers undecoded, named by their label (read through a mapping of
// the message's memory file, which touches only the pages it reads), the
// file itself handed on; start and end messages are decoded here, a start
// kept for the workers, an end counted for --series.

#include <string>

#include "cli/userdata.h"
#include "libimage/stream.h"
#include "live_feed.h"
#include "sources/live/message_file.h"

class stream_feed : public live_feed {
 public:
  explicit stream_feed(const userdata& settings);
  step take(worker_task& task, item_report& report) override;
  const std::string* series_start(long& series) const override;
  std::string name() const override { return "--stream " + settings_.stream_endpoint; }
  // A stream's frames are worth one in hand: taking one costs the receiving
  // process a wake-up, which a loaded machine may serve late.
  bool take_ahead() const override { return true; }

 private:
  step take_bytes(const void* bytes, std::size_t size, worker_task& task, item_report& report);
  step decode_here(const stream_label& label, const void* bytes, std::size_t size,
                   item_report& report);

  const userdata& settings_;
  stream_decoder decoder_;
  message_view view_;
  std::string start_;  // the last start message
  long series_ = 0;    // start messages seen
  int series_ended_ = 0;
};

// The row of a message that could not be screened, with the console block
// and the line on standard error a frame that cannot be read gives.
item_report unreadable_report(const work_item& item, const std::string& reason,
                              const userdata& settings);

#endif  // TAVRIK_RUN_STREAM_FEED_H_

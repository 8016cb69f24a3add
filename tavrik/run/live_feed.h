#ifndef TAVRIK_RUN_LIVE_FEED_H_
#define TAVRIK_RUN_LIVE_FEED_H_

// What a live run makes of the messages of its source: a frame to hand to a
// worker, a row to write at once (a message that cannot be screened), a
// message for the run alone, or the end of the source.

#include <string>

#include "results/item_report.h"
#include "run/workers/worker_messages.h"

class live_feed {
 public:
  enum class step { hand, write, none, end };

  virtual ~live_feed() = default;
  // Turns the message in `task.bytes` into the task for a worker (hand) or
  // the row to write (write).
  virtual step take(worker_task& task, item_report& report) = 0;
  // The start message of the series of the task just taken, which its
  // worker must hold first, and the number of that series (counting from
  // 1); null when the task needs none.
  virtual const std::string* series_start(long& series) const = 0;
  // The source as messages name it, e.g. "--stream tcp://dcu:31001".
  virtual std::string name() const = 0;
  // Whether the run takes the next message while every worker is busy and
  // holds it, so that a worker that comes free finds one at hand.
  virtual bool take_ahead() const { return false; }
};

#endif  // TAVRIK_RUN_LIVE_FEED_H_

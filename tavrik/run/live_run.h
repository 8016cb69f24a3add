#ifndef TAVRIK_RUN_LIVE_RUN_H_
#define TAVRIK_RUN_LIVE_RUN_H_

// A live run: frames are screened by worker processes (even with --jobs 1)
// as their source hands them out, and their results are written in the
// order the frames became ready, "index" counting the rows and "total"
// null.

#include "cli/userdata.h"
#include "live_feed.h"
#include "results/result_writer.h"
#include "sources/live/source_process.h"
#include "vazevedi/diffimage.h"

// Runs until the feed ends the source, the source process ends, no message
// came for `idle_seconds` while one was asked for (0: no limit), or a stop
// is asked for.
void run_live(source_process& source, live_feed& feed, Kelvo::diffimage& analysis,
              const userdata& settings, double idle_seconds, result_writer& results);

#endif  // TAVRIK_RUN_LIVE_RUN_H_

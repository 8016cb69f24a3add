#ifndef TAVRIK_LIVE_RUN_H_
#define TAVRIK_LIVE_RUN_H_

// A live run over a detector's stream: frames are screened by worker
// processes as they come and their results written in the order they are
// finished, "index" counting the rows and "total" null.

#include "result_writer.h"
#include "stream_receiver.h"
#include "userdata.h"
#include "vazevedi/diffimage.h"

// Runs until the stream's series are done (--series), it stays idle
// (--idle), the receiving process ends, or a stop is asked for.
void run_stream(stream_receiver& receiver, Kelvo::diffimage& analysis, const userdata& settings,
                result_writer& results);

#endif  // TAVRIK_LIVE_RUN_H_

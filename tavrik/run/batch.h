#ifndef TAVRIK_BATCH_H_
#define TAVRIK_BATCH_H_

// The run over every image named on the command line, once the options are
// read: the work list, the checks that come before any file is touched, the
// products and result rows, and the exit status.

#include "cli/userdata.h"
#include "vazevedi/diffimage.h"

// Returns the exit status of the run (see outcome.h).
int run_batch(Kelvo::diffimage& analysis, const userdata& settings);

#endif  // TAVRIK_BATCH_H_

#ifndef TAVRIK_RUN_CHECKS_H_
#define TAVRIK_RUN_CHECKS_H_

// The checks a run makes before any file is touched: no output of the run
// (rows file, report page, common spot file, an image's products) may land
// on one of its inputs or on an image file, no two images may share product
// names, and the output folder must be one that can be made and written.
// Option values that make little sense get a warning and keep their meaning.

#include <vector>

#include "cli/userdata.h"
#include "vazevedi/diffimage.h"
#include "sources/work_list.h"

// True when the run may start; each problem found gets its line on standard
// error (the run then ends as a usage error).
bool run_may_start(const userdata& settings, const std::vector<work_item>& items);

// Warnings for -k3 at or below 0 and -s2 or -s3 below 1.
void warn_about_odd_values(const userdata& settings, const Kelvo::diffimage& analysis);

#endif  // TAVRIK_RUN_CHECKS_H_

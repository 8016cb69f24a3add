#ifndef TAVRIK_RUN_IMAGE_H_
#define TAVRIK_RUN_IMAGE_H_

#include "sources/item_reader.h"
#include "results/outcome.h"
#include "cli/userdata.h"
#include "vazevedi/diffimage.h"
#include "sources/work_list.h"

// Reads, analyses and reports one item of the work list, with its console
// block on standard output and its problems on standard error; returns what
// happened to it. Nothing is thrown; the common spot file's part is returned
// in the outcome, not written.
item_outcome run_image(const work_item& item, Kelvo::diffimage& analysis, const userdata& settings,
                       item_reader& source);

#endif  // TAVRIK_RUN_IMAGE_H_

#ifndef TAVRIK_WORKERS_H_
#define TAVRIK_WORKERS_H_

// Analysis of the run's items by worker processes, N at a time; results come
// back to this process and go out strictly in command-line order, so that
// the run writes exactly what one process would. A worker that dies on an
// item, or is not done with it within --frame-timeout, is replaced; the item
// is reported as failed, naming the signal or "timed out".

#include <cstddef>
#include <vector>

#include "results/result_writer.h"
#include "cli/userdata.h"
#include "vazevedi/diffimage.h"
#include "sources/work_list.h"

// The positions (in `items`) this run takes, analysed in order in this
// process: the console block goes out as it is made.
void run_in_process(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, result_writer& results);

// The same with `workers` worker processes (at least 1).
void run_in_workers(const std::vector<work_item>& items, const std::vector<std::size_t>& positions,
                    Kelvo::diffimage& analysis, const userdata& settings, int workers,
                    result_writer& results);

// The number of cores this process may run on (at least 1).
int usable_cores();

#endif  // TAVRIK_WORKERS_H_

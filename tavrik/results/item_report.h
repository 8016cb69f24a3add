#ifndef TAVRIK_ITEM_REPORT_H_
#define TAVRIK_ITEM_REPORT_H_

// What a finished item hands to the part of the run that writes results in
// command-line order: texts ready to go out, whether the item was analysed
// in this process or in a worker process.

#include <cstddef>
#include <optional>
#include <string>

#include "outcome.h"
#include "sources/work_list.h"

struct item_report {
  std::string console;       // the console block, when it was not printed already
  std::string problems;      // lines for standard error, when not printed already
  std::string json_line;     // the result row with its line feed
  std::string common_spots;  // the item's part of the common spot file
  int exit_status = exit_all_well;
};

// The report of an item whose console block and problems were printed as
// they came; no total for the items of a live run.
item_report report_of(const work_item& item, std::size_t index, std::optional<std::size_t> total,
                      const item_outcome& outcome);

#endif  // TAVRIK_ITEM_REPORT_H_

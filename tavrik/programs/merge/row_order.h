#ifndef TAVRIK_MERGE_ROW_ORDER_H_
#define TAVRIK_MERGE_ROW_ORDER_H_

// Putting the rows of all shards in list order and checking that together they
// are the whole list.

#include <string>
#include <vector>

#include "shard_rows.h"

// Sorts rows by position and checks that all of them give the same total and
// that every position 0 .. total-1 is there exactly once. Returns false with
// one message per fault in errors: rows that disagree on the total, a position
// outside the list, each doubled position (with where every copy came from)
// and each run of missing positions. REQUIRES: rows is not empty.
bool order_rows(std::vector<shard_row>& rows, std::vector<std::string>& errors);

#endif  // TAVRIK_MERGE_ROW_ORDER_H_

#ifndef TAVRIK_MERGE_SPOT_REBUILD_H_
#define TAVRIK_MERGE_SPOT_REBUILD_H_

// The common spot file of a sharded run, rebuilt from the images' own spot
// lists.

#include <string>
#include <vector>

#include "shard_rows.h"

// Writes into path, in row order, the bytes of each row's own spot list, one
// after another: a single run with a common spot file appends each image's
// list to it in list order and adds nothing between them, and an image that
// failed adds nothing. Relative spot list names are taken from the current
// folder, the folder tavrik ran in. Returns false with the reason in error
// when a list cannot be read or path cannot be written.
bool rebuild_spot_file(const std::vector<shard_row>& rows, const std::string& path,
                       std::string& error);

// Names the common spot file at path, in place of the image's own spot list,
// among the outputs of every row that has one: what a single run with that
// common file lists. Only that string of the row's text changes. Returns false,
// with one message per row in errors, for a row whose text does not hold the
// list's name as tavrik writes it.
bool name_common_spot_file(std::vector<shard_row>& rows, const std::string& path,
                           std::vector<std::string>& errors);

#endif  // TAVRIK_MERGE_SPOT_REBUILD_H_

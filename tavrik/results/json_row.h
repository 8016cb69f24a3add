#ifndef TAVRIK_JSON_ROW_H_
#define TAVRIK_JSON_ROW_H_

// The result row of one item for --json: one JSON object per line, its keys
// always present and always in the same order.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "outcome.h"
#include "sources/work_list.h"

// The row of an item at `index` of a whole list of `total` items.
nlohmann::ordered_json json_row(const work_item& item, std::size_t index, std::size_t total,
                                const item_outcome& outcome);

// The row as one line of text with its line feed. File names are kept whole
// (row_file_names.h); bytes of a message that are not UTF-8 are replaced, so
// that the line is always valid JSON.
std::string json_line(const nlohmann::ordered_json& row);

#endif  // TAVRIK_JSON_ROW_H_

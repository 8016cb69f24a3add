#ifndef TAVRIK_JSON_ROW_H_
#define TAVRIK_JSON_ROW_H_

// The result row of one item for --json: one JSON object per line, its keys
// always present and always in the same order.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "outcome.h"
#include "sources/work_list.h"

// The row of an item at `index` of a whole list of `total` items (no total:
// a live run, whose items are not known beforehand), finished at the time
// `finished_at` (UTC, ISO 8601 with milliseconds).
nlohmann::ordered_json json_row(const work_item& item, std::size_t index,
                                std::optional<std::size_t> total, const item_outcome& outcome,
                                const std::string& finished_at);

// The time now as "2026-12-17T03:12:55.123Z".
std::string utc_timestamp_now();

// The row as one line of text with its line feed. File names are kept whole
// (row_file_names.h); bytes of a message that are not UTF-8 are replaced, so
// that the line is always valid JSON.
std::string json_line(const nlohmann::ordered_json& row);

#endif  // TAVRIK_JSON_ROW_H_

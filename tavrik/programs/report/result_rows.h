#ifndef TAVRIK_REPORT_RESULT_ROWS_H_
#define TAVRIK_REPORT_RESULT_ROWS_H_

// Reads the result files that tavrik's --json writes: JSON Lines, one
// object per image or frame.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Appends every line of `path` ("-": standard input) that holds a JSON object to `rows`; blank
// lines are passed over. Each file that cannot be read and each other line
// adds one line to `problems` ("FILE: not readable (...)",
// "FILE:LINE: not a JSON object (...)") and is left out. Returns true when
// nothing was left out.
bool read_result_rows(const std::string& path, std::vector<nlohmann::ordered_json>& rows,
                      std::vector<std::string>& problems);

#endif  // TAVRIK_REPORT_RESULT_ROWS_H_

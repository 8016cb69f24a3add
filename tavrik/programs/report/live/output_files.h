#ifndef TAVRIK_REPORT_OUTPUT_FILES_H_
#define TAVRIK_REPORT_OUTPUT_FILES_H_

// The files a result row names in its "outputs", as the live page reaches
// them: by kind (what tavrik wrote) rather than by a path from a request.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

// A kind of output the live page may ask for, told apart by file suffix.
struct output_kind {
  const char* name;          // in the URL: /file/ROW/NAME
  const char* suffix;        // what the file name ends with
  const char* content_type;  // what it is served as
};

// The kind called `name`, or nullptr for a kind that is not served.
const output_kind* find_output_kind(const std::string& name);

// The first path in the row's "outputs" of that kind ("" when none). Marked
// pictures ("spot", ".spot.jpg") are not taken for plain JPEGs ("jpeg").
std::string output_of_kind(const nlohmann::json& row, const output_kind& kind);

// Opens a product for reading, or returns -1. `path` is taken from `base`
// when relative; then it may not hold "..", and no folder under `base` on
// the way may be a symbolic link. In every case the file itself must be a
// regular file in the folder named (a symbolic link there is not followed).
int open_output(const std::filesystem::path& base, const std::string& path);

#endif  // TAVRIK_REPORT_OUTPUT_FILES_H_

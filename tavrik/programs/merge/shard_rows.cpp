// Reading one shard's row file: every line is parsed to learn its position,
// its total and its spot file, and kept as text for the merged output.

#include "shard_rows.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "results/row_file_names.h"
#include "text/text_predicates.h"

namespace {

constexpr const char* spot_list_suffix = ".spot.txt";

// The first output ending in ".spot.txt": the spot list written for this image
// alone (with a common spot file a run writes none of these).
std::string spot_list_of(const nlohmann::json& row) {
  const auto outputs = row.find("outputs");
  if (outputs == row.end() || !outputs->is_array()) return "";
  for (const auto& output : *outputs) {
    std::string name;
    if (row_file_name_bytes(output, name) && ends_with(name, spot_list_suffix)) return name;
  }
  return "";
}

// A whole number at key, stored in value; false when absent or of another type.
bool whole_number(const nlohmann::json& row, const char* key, long long& value) {
  const auto found = row.find(key);
  if (found == row.end() || !found->is_number_integer()) return false;
  // Unsigned values beyond the signed range would wrap; they are no position.
  if (found->is_number_unsigned() &&
      found->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
    return false;
  }
  value = found->get<long long>();
  return true;
}

// Parses one line into row; the reason in error when it is not a row.
bool parse_row(const std::string& line, shard_row& row, std::string& error) {
  const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    error = "not a JSON object";
    return false;
  }
  if (!whole_number(parsed, "index", row.index) || !whole_number(parsed, "total", row.total) ||
      row.index < 0 || row.total < 1) {
    error = "no whole numbers \"index\" >= 0 and \"total\" >= 1";
    return false;
  }
  row.spot_list = spot_list_of(parsed);
  row.text = line;
  return true;
}

}  // namespace

bool read_shard_rows(const std::string& path, std::vector<shard_row>& rows,
                     std::vector<std::string>& errors) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    errors.push_back("cannot read " + path + ": is a folder");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    errors.push_back("cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  bool whole = true;
  std::string line;
  for (long long number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    shard_row row;
    row.origin = path + " line " + std::to_string(number);
    std::string error;
    if (parse_row(line, row, error)) {
      rows.push_back(std::move(row));
    } else {
      errors.push_back(row.origin + ": " + error);
      whole = false;
    }
  }
  if (in.bad()) {
    errors.push_back("cannot read " + path + ": read error");
    whole = false;
  }
  return whole;
}

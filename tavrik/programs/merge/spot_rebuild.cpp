// Concatenating the per-image spot lists into one common spot file, and
// naming that file in the rows.

#include "spot_rebuild.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "results/row_file_names.h"
#include "whole_files/whole_file.h"

bool rebuild_spot_file(const std::vector<shard_row>& rows, const std::string& path,
                       std::string& error) {
  whole_file out(path);
  if (!out.ok()) {
    error = "cannot write " + path + ": " + std::strerror(out.error());
    return false;
  }
  for (const shard_row& row : rows) {
    if (row.spot_list.empty()) continue;
    std::ifstream list(row.spot_list, std::ios::binary);
    if (!list.is_open()) {
      error = "cannot read the spot list " + row.spot_list + " (" + row.origin +
              "): " + std::strerror(errno);
      return false;
    }
    std::ostringstream bytes;
    // An empty list would leave failbit set by operator<< without a fault.
    if (list.peek() != std::ifstream::traits_type::eof()) bytes << list.rdbuf();
    out.write(bytes.str());
    if (list.bad()) {
      error = "cannot read the spot list " + row.spot_list + " (" + row.origin + ")";
      return false;
    }
  }
  if (!out.commit()) {
    error = "cannot write " + path + ": " + std::strerror(out.error());
    return false;
  }
  return true;
}

bool name_common_spot_file(std::vector<shard_row>& rows, const std::string& path,
                           std::vector<std::string>& errors) {
  const std::string common = row_file_name_text(path);
  const std::size_t errors_before = errors.size();
  for (shard_row& row : rows) {
    if (row.spot_list.empty()) continue;
    // Rows are written without spaces, and a quote inside a string is always
    // escaped, so the list's name as tavrik writes it (a string, or the
    // object of a name that is not UTF-8) is found only where it stands in
    // the array.
    const std::string own = row_file_name_text(row.spot_list);
    const std::size_t outputs = row.text.find("\"outputs\":[");
    const std::size_t at =
        outputs == std::string::npos ? std::string::npos : row.text.find(own, outputs);
    if (at == std::string::npos) {
      errors.push_back(row.origin + ": the spot list " + row.spot_list +
                       " is not among the outputs as tavrik writes them");
      continue;
    }
    row.text.replace(at, own.size(), common);
  }
  return errors.size() == errors_before;
}

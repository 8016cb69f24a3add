// Concatenating the per-image spot lists into one common spot file.

#include "spot_rebuild.h"

#include <cerrno>
#include <cstring>
#include <fstream>

bool rebuild_spot_file(const std::vector<shard_row>& rows, const std::string& path,
                       std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    error = "cannot write " + path + ": " + std::strerror(errno);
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
    // An empty list would leave failbit set by operator<< without a fault.
    if (list.peek() != std::ifstream::traits_type::eof()) out << list.rdbuf();
    if (list.bad()) {
      error = "cannot read the spot list " + row.spot_list + " (" + row.origin + ")";
      return false;
    }
  }
  out.flush();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

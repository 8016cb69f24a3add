#ifndef TAVRIK_SOURCES_FOLDER_SCAN_H_
#define TAVRIK_SOURCES_FOLDER_SCAN_H_

// One folder's entries, as a watch scans it.

#include <cstdint>
#include <string>
#include <vector>

struct folder_entries {
  std::vector<std::string> files;    // ordinary files (or links to them), folder included, by name
  std::vector<std::string> folders;  // subfolders, not links to them, by name
};

// The entries of `folder` (not of its subfolders); empty when it cannot be
// read (it may have gone away).
folder_entries scan_folder(const std::string& folder);

// What tells one state of a file from another: a rewrite changes one of them.
struct file_stamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_stamp& other) const {
    return size == other.size && mtime_ns == other.mtime_ns && inode == other.inode;
  }
  bool operator!=(const file_stamp& other) const { return !(*this == other); }
};

// The stamp of `path`; false when it is gone or no ordinary file.
bool stamp_file(const std::string& path, file_stamp& stamp);

#endif  // TAVRIK_SOURCES_FOLDER_SCAN_H_

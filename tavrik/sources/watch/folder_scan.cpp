// Folder listings and file stamps of a watch.

#include "folder_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

// Lists one folder level per call, leaving any descent to the caller, and reduces a file to the
// values compared to notice a rewrite.
folder_entries scan_folder(const std::string& folder) {
  folder_entries entries;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return entries;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat info;
    // Symbolic links to folders are not followed (they could loop).
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      entries.folders.push_back(path);
    } else if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      // stat follows links, so a link to a file is listed under its own path; dangling links,
      // pipes and sockets are left out.
      entries.files.push_back(path);
    }
  }
  closedir(listing);
  // readdir promises no order.
  std::sort(entries.files.begin(), entries.files.end());
  std::sort(entries.folders.begin(), entries.folders.end());
  return entries;
}

bool stamp_file(const std::string& path, file_stamp& stamp) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // One count of nanoseconds, widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  stamp.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

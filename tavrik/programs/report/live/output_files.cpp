// Finding a row's outputs by kind and opening them without following links.

#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "text/text_predicates.h"

namespace {

// Longer suffixes first: the first kind whose suffix a name ends with is its kind.
const output_kind kinds[] = {
    {"preview", ".preview.jpg", "image/jpeg"},
    {"spot", ".spot.jpg", "image/jpeg"},
    {"signal", ".sig.jpg", "image/jpeg"},
    {"jpeg", ".jpg", "image/jpeg"},
    {"log", ".log", "text/plain; charset=utf-8"},
    {"spots", ".spot.txt", "text/plain; charset=utf-8"},
};

// A name of a kind has its suffix after at least one character of its own.
const output_kind* kind_of_name(const std::string& path) {
  for (const auto& kind : kinds) {
    if (path.size() > std::strlen(kind.suffix) && ends_with(path, kind.suffix)) return &kind;
  }
  return nullptr;
}

// Opens one folder below `dir` (closed here) without following a link.
int descend(int dir, const std::string& name) {
  const int below = name.empty() || name == "." ? dup(dir)
                    : name == ".."               ? -1
                    : openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(dir);
  return below;
}

}  // namespace

const output_kind* find_output_kind(const std::string& name) {
  for (const auto& kind : kinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

std::string output_of_kind(const nlohmann::json& row, const output_kind& kind) {
  const auto outputs = row.find("outputs");
  if (outputs == row.end() || !outputs->is_array()) return "";
  for (const auto& output : *outputs) {
    if (!output.is_string()) continue;
    const std::string& path = output.get_ref<const std::string&>();
    if (kind_of_name(path) == &kind) return path;
  }
  return "";
}

int open_output(const std::filesystem::path& base, const std::string& path) {
  const std::filesystem::path product(path);
  const std::filesystem::path name = product.filename();
  if (path.empty() || path.find('\0') != std::string::npos || name.empty() || name == "." ||
      name == "..") {
    return -1;
  }
  int dir = -1;
  if (product.is_absolute()) {
    dir = open(product.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& part : product.parent_path()) {
      if (dir < 0) break;
      dir = descend(dir, part.string());
    }
  }
  if (dir < 0) return -1;
  const int file = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  close(dir);
  struct stat info;
  if (file >= 0 && (fstat(file, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(file);
    return -1;
  }
  return file;
}

// Finding and loading the program's modules.

#include "libimage/program_modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

namespace {

// The folder of the running program, with a trailing slash; empty when
// unknown.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

}  // namespace

void* load_program_module(const char* file, const char* built_path, const char* entry,
                          std::string& why) {
  const std::string folder = program_folder();
  std::vector<std::string> places = {folder + file, folder + "../lib/tavrik/" + file};
  if (built_path != nullptr) places.emplace_back(built_path);
  why = std::string(file) + " is neither beside the program nor in ../lib/tavrik";
  for (const std::string& place : places) {
    if (access(place.c_str(), F_OK) != 0) continue;
    // Never closed: the libraries a module brings keep state for the
    // whole process.
    void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      why = dlerror();
      continue;
    }
    if (void* function = dlsym(module, entry)) return function;
    why = place + " is no module of this program";
  }
  return nullptr;
}

// Loads the bitshuffle plugin once per process and keeps it loaded.

#include "libimage/bitshuffle_library.h"

#include <dlfcn.h>

namespace {

// The problem text is filled when loading fails, and ok becomes true once every function has been
// found.
struct loaded_library {
  bitshuffle_functions functions{};
  std::string problem;
  bool ok = false;
};

template <typename function>
bool take(void* handle, const char* name, function* out, std::string* problem) {
  *out = reinterpret_cast<function>(dlsym(handle, name));
  if (!*out) *problem = std::string("the bitshuffle library lacks ") + name;
  return *out != nullptr;
}

loaded_library load() {
  loaded_library library;
  void* handle = nullptr;
  // The macro's path is tried first, then the bare name through the dynamic linker's own search.
  // If both fail, dlerror below describes the last attempt.
  for (const char* path : {TAVRIK_BITSHUFFLE_LIBRARY, "libh5bshuf.so"}) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle) break;
  }
  if (!handle) {
    const char* why = dlerror();
    library.problem = std::string("the bitshuffle library cannot be loaded (") +
                      (why ? why : TAVRIK_BITSHUFFLE_LIBRARY) + ")";
    return library;
  }
  bitshuffle_functions& f = library.functions;
  // The && chain stops at the first symbol not found, so problem names that one.
  library.ok = take(handle, "bshuf_bitshuffle", &f.bitshuffle, &library.problem) &&
               take(handle, "bshuf_bitunshuffle", &f.bitunshuffle, &library.problem) &&
               take(handle, "bshuf_compress_lz4", &f.compress_lz4, &library.problem) &&
               take(handle, "bshuf_compress_lz4_bound", &f.compress_lz4_bound, &library.problem) &&
               take(handle, "bshuf_default_block_size", &f.default_block_size, &library.problem);
  return library;
}

}  // namespace

const bitshuffle_functions* bitshuffle_library(std::string* problem) {
  // The static local runs load once even when several threads call together. A failure is kept as
  // well: later calls give the same reason without trying again.
  static const loaded_library library = load();
  if (!library.ok && problem) *problem = library.problem;
  return library.ok ? &library.functions : nullptr;
}

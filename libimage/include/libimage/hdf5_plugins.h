#ifndef LIBIMAGE_HDF5_PLUGINS_H_
#define LIBIMAGE_HDF5_PLUGINS_H_

// For builds with AddressSanitizer only: the HDF5 library looks for a filter
// by loading the plugins of its plugin folders one after another and
// unloading those that do not provide it. Some plugins allocate a little
// when loaded; once unloaded, the leak checker sees those blocks as leaked
// and cannot even name their module. Loading every plugin once beforehand
// with RTLD_NODELETE keeps them mapped, and their blocks reachable, until
// the process ends. In other builds this does nothing.

#include <H5PLpublic.h>
#include <dirent.h>
#include <dlfcn.h>

#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIBIMAGE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LIBIMAGE_ADDRESS_SANITIZER 1
#endif

inline void img_keep_hdf5_plugins_loaded() {
#ifdef LIBIMAGE_ADDRESS_SANITIZER
  static const bool loaded = [] {
    unsigned folders = 0;
    if (H5PLsize(&folders) < 0) return false;
    for (unsigned k = 0; k < folders; ++k) {
      char folder[4096] = "";
      if (H5PLget(k, folder, sizeof folder) <= 0) continue;
      DIR* listing = opendir(folder);
      if (!listing) continue;
      while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
        const std::string path = std::string(folder) + "/" + name;
        if (void* plugin = dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE)) dlclose(plugin);
      }
      closedir(listing);
    }
    return true;
  }();
  (void)loaded;
#endif
}

#endif  // LIBIMAGE_HDF5_PLUGINS_H_

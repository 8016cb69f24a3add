#ifndef TESTS_LIBIMAGE_HDF5_FIXTURES_H_
#define TESTS_LIBIMAGE_HDF5_FIXTURES_H_

// Helpers of the stack tests: a stack closed on scope exit, and small HDF5
// files written with the library's own API (frames, masks, links, layouts
// chosen by each test).

#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libimage/hdf5_handle.h"
#include "libimage/img_stack.h"

struct stack_closer {
  void operator()(img_stack* stack) const { img_stack_close(stack); }
};
using stack_ptr = std::unique_ptr<img_stack, stack_closer>;

// Opens a stack; `code` receives img_stack_open's result.
inline stack_ptr open_stack(const std::string& path, int& code) {
  img_stack* stack = nullptr;
  code = img_stack_open(&stack, path.c_str());
  return stack_ptr(stack);
}

namespace h5 {

using id = hdf5::handle;

inline hid_t create_file(const std::string& path) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  return H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
}

// Creates the groups on the way to `path` ("/entry/data" for "/entry/data/data").
inline void make_parents(hid_t file, const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string group = path.substr(0, slash);
    if (H5Lexists(file, group.c_str(), H5P_DEFAULT) <= 0) {
      id made(H5Gcreate2(file, group.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    }
  }
}

// Writes `values` (of memory type `memory_type`) as a dataset of `dims` and
// file type `file_type`; chunked one frame (first extent) per chunk when
// `creation` is given.
template <typename value>
inline bool write_dataset(hid_t file, const std::string& path, hid_t file_type, hid_t memory_type,
                          const std::vector<hsize_t>& dims, const std::vector<value>& values,
                          hid_t creation = H5P_DEFAULT) {
  make_parents(file, path);
  id space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr));
  id dataset(H5Dcreate2(file, path.c_str(), file_type, space, H5P_DEFAULT, creation, H5P_DEFAULT));
  if (dataset < 0) return false;
  return values.empty() ||
         H5Dwrite(dataset, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

inline bool write_scalar(hid_t file, const std::string& path, double value, const char* units) {
  make_parents(file, path);
  id space(H5Screate(H5S_SCALAR));
  id dataset(H5Dcreate2(file, path.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT,
                        H5P_DEFAULT));
  if (dataset < 0 ||
      H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0) {
    return false;
  }
  if (!units) return true;
  id type(H5Tcopy(H5T_C_S1));
  H5Tset_size(type, std::string(units).size());
  id attribute(H5Acreate2(dataset, "units", type, space, H5P_DEFAULT, H5P_DEFAULT));
  return H5Awrite(attribute, type, units) >= 0;
}

inline bool set_text_attribute(hid_t file, const std::string& path, const char* name,
                               const std::string& text) {
  id object(H5Oopen(file, path.c_str(), H5P_DEFAULT));
  id type(H5Tcopy(H5T_C_S1));
  H5Tset_size(type, text.size());
  id space(H5Screate(H5S_SCALAR));
  id attribute(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT));
  return attribute.valid() && H5Awrite(attribute, type, text.data()) >= 0;
}

inline bool write_text(hid_t file, const std::string& path, const std::string& text) {
  make_parents(file, path);
  id type(H5Tcopy(H5T_C_S1));
  H5Tset_size(type, text.size());
  id space(H5Screate(H5S_SCALAR));
  id dataset(H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  return dataset.valid() && H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) >= 0;
}

// Dataset creation properties: chunks of one frame of `dims`, with deflate.
inline hid_t frame_chunks(const std::vector<hsize_t>& dims, bool deflate) {
  const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
  std::vector<hsize_t> chunk = dims;
  chunk[0] = 1;
  H5Pset_chunk(creation, static_cast<int>(chunk.size()), chunk.data());
  if (deflate) H5Pset_deflate(creation, 6);
  return creation;
}

}  // namespace h5

#endif  // TESTS_LIBIMAGE_HDF5_FIXTURES_H_

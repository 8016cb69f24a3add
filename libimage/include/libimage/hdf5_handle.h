#ifndef LIBIMAGE_HDF5_HANDLE_H_
#define LIBIMAGE_HDF5_HANDLE_H_

// An owning HDF5 identifier, closed with the call its kind needs when it
// goes out of scope: shared by the stack reader, the generator's NXmx
// writer and the tests that write HDF5 fixtures.

#include <hdf5.h>

#include <utility>

namespace hdf5 {

class handle {
 public:
  handle() = default;
  explicit handle(hid_t id) : id_(id) {}
  ~handle() { reset(); }
  handle(handle&& other) noexcept : id_(std::exchange(other.id_, -1)) {}
  handle& operator=(handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, -1);
    }
    return *this;
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;

  hid_t get() const { return id_; }
  operator hid_t() const { return id_; }  // NOLINT: passed straight to the C API
  bool valid() const { return id_ >= 0; }

  void reset() {
    if (id_ < 0) return;
    switch (H5Iget_type(id_)) {
      case H5I_FILE: H5Fclose(id_); break;
      case H5I_GROUP: H5Gclose(id_); break;
      case H5I_DATASET: H5Dclose(id_); break;
      case H5I_DATASPACE: H5Sclose(id_); break;
      case H5I_DATATYPE: H5Tclose(id_); break;
      case H5I_ATTR: H5Aclose(id_); break;
      case H5I_GENPROP_LST: H5Pclose(id_); break;
      default: H5Oclose(id_); break;
    }
    id_ = -1;
  }

 private:
  hid_t id_ = -1;
};

}  // namespace hdf5

#endif  // LIBIMAGE_HDF5_HANDLE_H_

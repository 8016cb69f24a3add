#ifndef LIBIMAGE_HDF5_SUPPORT_H_
#define LIBIMAGE_HDF5_SUPPORT_H_

// Small pieces the stack reader builds on: an owning HDF5 identifier, the
// library's last error as text, and reading scalars, texts and units from a
// file whose layout nobody vouches for.

#include <hdf5.h>

#include <string>
#include <vector>

#include "libimage/hdf5_handle.h"

namespace hdf5 {

// Switches off the library's printing of its error stack (once per process).
void silence_errors();

// The most specific message of the library's current error stack, or
// `fallback` when the stack is empty. Clears the stack.
std::string last_error(const char* fallback);

// True when `path` names an object (every link on the way resolves).
bool object_exists(hid_t location, const std::string& path);

// The first value of a numeric dataset of any shape with at least one
// element, converted to double; false when it is absent, empty or no number.
bool read_first_number(hid_t location, const std::string& path, double& value);

// All values of a one-dimensional (or scalar) numeric dataset, at most `limit`.
bool read_numbers(hid_t location, const std::string& path, std::size_t limit,
                  std::vector<double>& values);

// A text dataset or attribute (fixed or variable length); false when absent
// or not text.
bool read_text(hid_t location, const std::string& path, std::string& text);
bool read_text_attribute(hid_t object, const char* name, std::string& text);

// The `units` attribute of the object at `path`; empty when it has none.
std::string units_of(hid_t location, const std::string& path);

// Factors from a unit name to millimetres, Å and degrees; false for a unit
// of another kind or one not known.
bool length_to_mm(const std::string& units, double& factor);
bool wavelength_to_angstrom(const std::string& units, double& factor);
bool angle_to_degrees(const std::string& units, double& factor);

// The file name and object path of an external link at `path`; false when
// the link is absent or of another kind.
bool external_link_target(hid_t location, const std::string& path, std::string& file,
                          std::string& object);

}  // namespace hdf5

#endif  // LIBIMAGE_HDF5_SUPPORT_H_

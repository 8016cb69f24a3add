// HDF5 helpers of the stack reader: identifiers closed by kind, the error
// stack turned into one line, and defensive reads of small values (every
// shape, type and size is checked first: the file may be hostile).

#include "hdf5_support.h"


#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace hdf5 {

// The function-local static runs the call once, however often this function is entered. Passing a
// null handler only stops the library from printing errors by itself; the error stack is still
// filled, which last_error depends on.
void silence_errors() {
  static const bool silenced = [] {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return true;
  }();
  (void)silenced;
}

namespace {

// Keeps the description of the innermost entry: the library's own words for
// what went wrong where it was detected.
herr_t take_innermost(unsigned n, const H5E_error2_t* entry, void* data) {
  auto* text = static_cast<std::string*>(data);
  // An upward walk starts at the deepest entry, so n is 0 for the place where the error was
  // detected. Returning 0 lets the walk go on, and the later entries change nothing.
  if (n == 0 && entry->desc) *text = entry->desc;
  return 0;
}

}  // namespace

// Must run before further HDF5 calls, since most of them clear the error stack on entry. It clears
// the stack itself, so a second call in a row gives the fallback, which must not be null.
std::string last_error(const char* fallback) {
  std::string text;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, take_innermost, &text);
  H5Eclear2(H5E_DEFAULT);
  if (text.empty()) return fallback;
  constexpr std::size_t longest = 160;  // the reason shares a 256-byte line
  // The dots count towards the limit: a 200-character text keeps its first 157 characters and ends
  // at exactly 160.
  if (text.size() > longest) text = text.substr(0, longest - 3) + "...";
  return text;
}

bool object_exists(hid_t location, const std::string& path) {
  // H5Lexists checks one link of the path at a time; each step is checked
  // so that a missing group is an answer rather than an error.
  if (path.empty()) return false;
  std::size_t start = path.front() == '/' ? 1 : 0;
  // For "/entry/data" the prefixes tested are "/entry" and then "/entry/data". After the last one,
  // end equals the path's size, so start passes it and the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    // The result is 0 for an absent link and negative for a failed check; both count as missing.
    // The root itself has no link to test and is skipped.
    if (!prefix.empty() && prefix != "/" && H5Lexists(location, prefix.c_str(), H5P_DEFAULT) <= 0) {
      H5Eclear2(H5E_DEFAULT);
      return false;
    }
    start = end + 1;
  }
  // A link can exist and still lead nowhere, as a soft or external link does when its target is
  // gone, so the object behind it is checked too.
  const bool exists = H5Oexists_by_name(location, path.c_str(), H5P_DEFAULT) > 0;
  H5Eclear2(H5E_DEFAULT);
  return exists;
}

namespace {

bool is_numeric(hid_t type) {
  const H5T_class_t type_class = H5Tget_class(type);
  return type_class == H5T_INTEGER || type_class == H5T_FLOAT;
}

// Failure is reported through the returned handle: callers must test valid() before using it.
handle open_dataset(hid_t location, const std::string& path) {
  if (!object_exists(location, path)) return handle();
  H5O_info_t info;
  // The type is checked before opening because a path may just as well name a group or a committed
  // datatype, which H5Dopen2 cannot open.
  if (H5Oget_info_by_name(location, path.c_str(), &info, H5P_DEFAULT) < 0 ||
      info.type != H5O_TYPE_DATASET) {
    H5Eclear2(H5E_DEFAULT);
    return handle();
  }
  handle dataset(H5Dopen2(location, path.c_str(), H5P_DEFAULT));
  H5Eclear2(H5E_DEFAULT);
  return dataset;
}

// A numeric dataset with at least one value, opened with its dataspace.
struct numeric_dataset {
  handle dataset;
  handle space;
  int rank = -1;
  // Signed, so that the negative count of a failed query fails the "at least one" test instead of
  // looking huge.
  hssize_t points = 0;
};

bool open_numeric(hid_t location, const std::string& path, numeric_dataset& numeric) {
  numeric.dataset = open_dataset(location, path);
  if (!numeric.dataset.valid()) return false;
  handle type(H5Dget_type(numeric.dataset.get()));
  numeric.space = handle(H5Dget_space(numeric.dataset.get()));
  if (!type.valid() || !numeric.space.valid() || !is_numeric(type.get())) return false;
  numeric.rank = H5Sget_simple_extent_ndims(numeric.space.get());
  numeric.points = H5Sget_simple_extent_npoints(numeric.space.get());
  // Rank 0 is a scalar and is accepted. The point count rules out null dataspaces and extents with
  // a zero dimension, so callers may read one element without a further check.
  return numeric.rank >= 0 && numeric.rank <= H5S_MAX_RANK && numeric.points >= 1;
}

}  // namespace

// Takes the element at index 0 of every dimension, whatever the rank: [0, 0] of a 100 x 3 dataset.
// The value is left untouched on failure.
bool read_first_number(hid_t location, const std::string& path, double& value) {
  numeric_dataset numeric;
  if (!open_numeric(location, path, numeric)) return false;
  const handle& dataset = numeric.dataset;
  const handle& space = numeric.space;
  const int rank = numeric.rank;
  hsize_t start[H5S_MAX_RANK] = {};
  hsize_t count[H5S_MAX_RANK];
  std::fill(count, count + H5S_MAX_RANK, hsize_t{1});
  // A scalar dataspace has no dimensions to select a hyperslab in; its default selection is
  // already its one element.
  if (rank > 0 && H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count,
                                      nullptr) < 0) {
    return false;
  }
  handle memory(H5Screate(H5S_SCALAR));
  double read = 0.0;
  const bool ok =
      H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, memory.get(), space.get(), H5P_DEFAULT, &read) >= 0;
  H5Eclear2(H5E_DEFAULT);
  if (!ok) return false;
  value = read;
  return true;
}

bool read_numbers(hid_t location, const std::string& path, std::size_t limit,
                  std::vector<double>& values) {
  numeric_dataset numeric;
  // The point count is known to be at least 1 here, so the cast cannot wrap. The limit is tested
  // before the vector is allocated, so a size claimed by the file cannot set the memory used.
  if (!open_numeric(location, path, numeric) || numeric.rank > 1 ||
      static_cast<std::size_t>(numeric.points) > limit) {
    return false;
  }
  std::vector<double> read(static_cast<std::size_t>(numeric.points));
  const bool ok = H5Dread(numeric.dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL,
                          H5P_DEFAULT, read.data()) >= 0;
  H5Eclear2(H5E_DEFAULT);
  if (!ok) return false;
  // The caller's vector is replaced only once the whole read has succeeded.
  values = std::move(read);
  return true;
}

namespace {

constexpr std::size_t longest_text = 4096;  // a hostile string type may claim gigabytes

// Reads a one-element text through `read` (called with a memory type and a
// buffer) from a dataset or attribute of type `stored_type` and dataspace `space`.
template <typename reader>
bool read_one_text(hid_t stored_type, hid_t space, reader read, std::string& text) {
  if (stored_type < 0 || space < 0 || H5Tget_class(stored_type) != H5T_STRING ||
      H5Sget_simple_extent_npoints(space) != 1) {
    return false;
  }
  if (H5Tis_variable_str(stored_type) > 0) {
    handle memory_type(H5Tcopy(H5T_C_S1));
    // For variable-length strings the library allocates the text and stores a pointer to it, hence
    // the char** passed to read and the H5free_memory after the copy.
    H5Tset_size(memory_type.get(), H5T_VARIABLE);
    char* value = nullptr;
    if (read(memory_type.get(), &value) < 0) return false;
    text = value ? std::string(value, strnlen(value, longest_text)) : std::string();
    H5free_memory(value);
    return true;
  }
  const std::size_t size = H5Tget_size(stored_type);
  // H5Tget_size gives 0 on failure, so this also catches a type that cannot be queried.
  if (size == 0 || size > longest_text) return false;
  handle memory_type(H5Tcopy(stored_type));
  // A fixed-length string may fill its size with no terminator: "deg" stored in 3 bytes gets a
  // 4-byte buffer, and strnlen stops at 3. Blanks used as padding stay in the text.
  std::vector<char> buffer(size + 1, '\0');
  if (read(memory_type.get(), buffer.data()) < 0) return false;
  text.assign(buffer.data(), strnlen(buffer.data(), size));
  return true;
}

}  // namespace

bool read_text(hid_t location, const std::string& path, std::string& text) {
  handle dataset = open_dataset(location, path);
  if (!dataset.valid()) return false;
  const hid_t id = dataset.get();
  const auto read = [id](hid_t memory_type, void* buffer) {
    return H5Dread(id, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
  };
  // The temporary handles last until the end of this full expression, so both identifiers stay
  // open during the read.
  const bool ok = read_one_text(handle(H5Dget_type(id)), handle(H5Dget_space(id)), read, text);
  H5Eclear2(H5E_DEFAULT);
  return ok;
}

bool read_text_attribute(hid_t object, const char* name, std::string& text) {
  if (H5Aexists(object, name) <= 0) {
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  handle attribute(H5Aopen(object, name, H5P_DEFAULT));
  const hid_t id = attribute.get();
  const auto read = [id](hid_t memory_type, void* buffer) { return H5Aread(id, memory_type, buffer); };
  // The type and dataspace are queried only if the attribute opened, because && stops at the first
  // false operand.
  const bool ok = attribute.valid() &&
                  read_one_text(handle(H5Aget_type(id)), handle(H5Aget_space(id)), read, text);
  H5Eclear2(H5E_DEFAULT);
  return ok;
}

// Works for groups as well as datasets. A missing object, a missing attribute and an unreadable
// one all give an empty string, which matches no row of the unit tables.
std::string units_of(hid_t location, const std::string& path) {
  if (!object_exists(location, path)) return std::string();
  handle object(H5Oopen(location, path.c_str(), H5P_DEFAULT));
  std::string units;
  if (object.valid()) read_text_attribute(object.get(), "units", units);
  H5Eclear2(H5E_DEFAULT);
  return units;
}

namespace {

struct unit_factor {
  const char* name;
  double factor;
};

// Looks a unit name up ignoring letter case and surrounding blanks.
template <std::size_t n>
bool find_unit(const unit_factor (&table)[n], const std::string& units, double& factor) {
  std::string name;
  for (char c : units) {
    // The cast matters: the bytes of UTF-8 names can be negative as char, which isspace and
    // tolower do not accept. Blanks inside the name are dropped too, so "Milli Meter" is looked up
    // as "millimeter".
    if (!std::isspace(static_cast<unsigned char>(c))) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  for (const unit_factor& row : table) {
    if (name == row.name) {
      factor = row.factor;
      return true;
    }
  }
  return false;
}

}  // namespace

// The factor multiplies a value in the given unit: 0.2 with "m" becomes 200 mm. For an unknown
// unit the factor keeps its old value and the result is false. Rows must be lower case and free of
// blanks, or find_unit cannot match them.
bool length_to_mm(const std::string& units, double& factor) {
  static const unit_factor table[] = {
      {"m", 1e3},           {"meter", 1e3},       {"metre", 1e3},         {"meters", 1e3},
      {"metres", 1e3},      {"mm", 1.0},          {"millimeter", 1.0},    {"millimetre", 1.0},
      {"millimeters", 1.0}, {"millimetres", 1.0}, {"cm", 10.0},           {"um", 1e-3},
      {"\xc2\xb5m", 1e-3},  {"micron", 1e-3},     {"microns", 1e-3},      {"micrometer", 1e-3},
      {"micrometre", 1e-3}, {"micrometers", 1e-3}, {"micrometres", 1e-3}, {"nm", 1e-6}};
  return find_unit(table, units, factor);
}

// Multiplying by the factor gives angstroms: 0.1 nm times 10 and 100 pm times 0.01 are both 1.
bool wavelength_to_angstrom(const std::string& units, double& factor) {
  // "\xc3\xa5" is the lower case of the UTF-8 Å (tolower leaves its bytes alone,
  // so both spellings are listed).
  static const unit_factor table[] = {
      {"angstrom", 1.0}, {"angstroms", 1.0}, {"a", 1.0}, {"\xc3\x85", 1.0}, {"\xc3\xa5", 1.0},
      {"nm", 10.0},      {"pm", 0.01},       {"m", 1e10}};
  return find_unit(table, units, factor);
}

// The radian factor is 180 / pi, so 1.5708 rad becomes about 90 degrees.
bool angle_to_degrees(const std::string& units, double& factor) {
  static const unit_factor table[] = {{"deg", 1.0},
                                      {"degree", 1.0},
                                      {"degrees", 1.0},
                                      {"\xc2\xb0", 1.0},
                                      {"rad", 57.295779513082320876798},
                                      {"radian", 57.295779513082320876798},
                                      {"radians", 57.295779513082320876798}};
  return find_unit(table, units, factor);
}

bool external_link_target(hid_t location, const std::string& path, std::string& file,
                          std::string& object) {
  H5L_info_t info;
  // The order of the tests counts: val_size is meaningful only for links that carry a value, so
  // the type is tested first. The size is bounded before it is used to allocate the buffer.
  if (H5Lexists(location, path.c_str(), H5P_DEFAULT) <= 0 ||
      H5Lget_info(location, path.c_str(), &info, H5P_DEFAULT) < 0 ||
      info.type != H5L_TYPE_EXTERNAL || info.u.val_size == 0 || info.u.val_size > longest_text) {
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  std::vector<char> value(info.u.val_size);
  const char* file_name = nullptr;
  const char* object_name = nullptr;
  unsigned flags = 0;
  const bool ok = H5Lget_val(location, path.c_str(), value.data(), value.size(), H5P_DEFAULT) >= 0 &&
                  H5Lunpack_elink_val(value.data(), value.size(), &flags, &file_name,
                                      &object_name) >= 0 &&
                  file_name && object_name;
  H5Eclear2(H5E_DEFAULT);
  if (!ok) return false;
  // Both names point into the value buffer, so they are copied into the caller's strings before it
  // is destroyed on return.
  file = file_name;
  object = object_name;
  return true;
}

}  // namespace hdf5

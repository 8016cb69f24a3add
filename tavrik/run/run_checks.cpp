// The checks before any file is touched. Files are compared by device and
// inode, so that two paths to one file count as the same; a file that does
// not exist yet holds nothing to lose.

#include "run_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <utility>

#include "console/diagnostics.h"
#include "cli/image_names.h"
#include "libimage/img_ptr.h"
#include "products/product_names.h"

namespace {

using file_id = std::pair<dev_t, ino_t>;

std::optional<file_id> identity_of(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return file_id(info.st_dev, info.st_ino);
}

bool is_ordinary_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The HDF5 signature, at the start or at one of the user-block offsets
// (512, 1024, 2048, ...) where the format allows it.
bool has_hdf5_signature(const std::string& path) {
  static const char signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
  std::ifstream file(path, std::ios::binary);
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  for (std::streamoff offset = 0; file && offset + 8 <= size;
       offset = offset == 0 ? 512 : offset * 2) {
    char head[8];
    file.seekg(offset);
    if (file.read(head, sizeof head) && std::memcmp(head, signature, sizeof head) == 0) return true;
  }
  return false;
}

// True when one of the image readers recognises the file: it reads it, or
// finds it damaged in its own format (a truncated frame is still the
// user's data). Only ordinary files are tried: a device may never end.
bool holds_an_image(const std::string& path) {
  if (!is_ordinary_file(path)) return false;
  if (has_hdf5_signature(path)) return true;
  img_ptr probe = make_img();
  if (!probe) return true;  // cannot tell: keep the file
  if (img_read(probe.get(), path.c_str()) == 0) return true;
  return std::strncmp(img_error(probe.get()), "not ", 4) != 0;
}

// The identities of the run's image arguments, leaving out the positions in
// `skipped`.
std::set<file_id> input_identities(const userdata& settings,
                                   const std::vector<std::size_t>& skipped = {}) {
  std::set<file_id> inputs;
  for (std::size_t k = 0; k < settings.images.size(); ++k) {
    if (std::find(skipped.begin(), skipped.end(), k) != skipped.end()) continue;
    if (const auto id = identity_of(settings.images[k])) inputs.insert(*id);
  }
  return inputs;
}

bool is_one_of(const std::string& path, const std::set<file_id>& inputs) {
  const auto id = identity_of(path);
  return id && inputs.count(*id) != 0;
}

// The rows file and the report page: never over an image, and never under a
// name tavrik takes as an image.
bool spares_images(const std::string& option, const std::string& path,
                   const std::set<file_id>& inputs) {
  std::string why;
  if (is_one_of(path, inputs)) {
    why = "one of the run's images";
  } else if (is_image_argument(path.c_str())) {
    why = "a name tavrik takes as an image";
  } else if (holds_an_image(path)) {
    why = "an image file";
  } else {
    return true;
  }
  report_problem(option + " " + path + ": " + why +
                 "; it would be written over (forgotten file name?)");
  return false;
}

// The common spot file is emptied at start. A value that became an image
// only through the rule for option values, and whose file holds no image,
// keeps that old behaviour: emptied, then its read fails.
bool spares_images_as_spot_file(const userdata& settings) {
  if (!settings.out_mosflm || settings.mosflm_file.empty()) return true;
  const std::string& path = settings.mosflm_file;
  std::string why;
  if (is_one_of(path, input_identities(settings, settings.mosflm_value_images))) {
    why = "one of the run's images";
  } else if (holds_an_image(path)) {
    why = "an image file";
  } else {
    return true;
  }
  report_problem("-k9 " + path + ": " + why + "; it would be emptied at start");
  return false;
}

// An image's product written over one of the run's inputs.
bool products_spare_inputs(const userdata& settings, const std::vector<work_item>& items,
                           const std::set<file_id>& inputs) {
  bool spared = true;
  for (const work_item& item : items) {
    if (!item.open_error.empty()) continue;
    for (const product_name& name : product_names()) {
      const std::string path = item.stem + name.suffix;
      if (!name.selected(settings) || !is_one_of(path, inputs)) continue;
      const std::string option = *name.option != '\0' ? std::string(" (") + name.option + ")" : "";
      report_problem(item.display_name() + ": its product " + path + option +
                     " is one of the run's inputs; it would be written over");
      spared = false;
    }
  }
  return spared;
}

bool names_differ(const std::vector<work_item>& items, const userdata& settings) {
  const std::vector<std::string> clashes = product_name_clashes(items);
  const std::string prefix = settings.outdir.empty() ? "" : "--outdir " + settings.outdir + ": ";
  for (const std::string& clash : clashes) {
    report_problem(prefix + clash + " would write products of the same name");
  }
  return clashes.empty();
}

// The output folder, or the nearest folder above it that exists, must be a
// folder that can be written; it is made later, as the first file touched.
bool outdir_usable(const std::string& outdir) {
  if (outdir.empty()) return true;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path existing = outdir;
  while (!existing.empty() && !fs::exists(existing, error)) existing = existing.parent_path();
  if (existing.empty()) existing = ".";
  std::string why;
  if (!fs::is_directory(existing, error)) {
    why = existing == fs::path(outdir) ? "an existing file, not a folder"
                                       : existing.string() + " is not a folder";
  } else if (access(existing.c_str(), W_OK | X_OK) != 0) {
    why = existing.string() + " cannot be written (" + std::strerror(errno) + ")";
  } else {
    return true;
  }
  report_problem("--outdir " + outdir + ": " + why);
  return false;
}

}  // namespace

bool run_may_start(const userdata& settings, const std::vector<work_item>& items) {
  const std::set<file_id> inputs = input_identities(settings);
  bool may_start = outdir_usable(settings.outdir);
  if (!settings.json_file.empty() && settings.json_file != "-") {
    may_start &= spares_images("--json", settings.json_file, inputs);
  }
  if (!settings.report_file.empty()) {
    may_start &= spares_images("--report", settings.report_file, inputs);
  }
  may_start &= spares_images_as_spot_file(settings);
  may_start &= products_spare_inputs(settings, items, inputs);
  may_start &= names_differ(items, settings);
  return may_start;
}

void warn_about_odd_values(const userdata& settings, const Kelvo::diffimage& analysis) {
  if (settings.overload_given && settings.overload <= 0) {
    report_problem("-k3 " + std::to_string(settings.overload) +
                   ": at or below 0, every pixel counts as overloaded");
  }
  if (analysis.spotarea_min < 0) {
    report_problem("-s2 " + std::to_string(analysis.spotarea_min) +
                   ": below 1; a negative area counts every spot as too small, so none is found");
  } else if (analysis.spotarea_min == 0) {
    report_problem("-s2 0: below 1; no spot is ignored for its size");
  }
  if (settings.spotbasearea < 1) {
    report_problem("-s3 " + std::to_string(settings.spotbasearea) +
                   ": below 1; every spot counts in the spot-shape summary");
  }
}

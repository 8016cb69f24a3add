#ifndef TAVRIK_PRODUCT_NAMES_H_
#define TAVRIK_PRODUCT_NAMES_H_

// The products an analysed image may get, one table: the suffix each adds to
// the image's stem and the option that asks for it.

#include <string>
#include <vector>

#include "cli/userdata.h"

// The suffix of each product, added to the image's stem.
namespace product_suffix {
constexpr const char* log = ".log";
constexpr const char* spot_jpeg = ".spot.jpg";
constexpr const char* original_jpeg = ".jpg";
constexpr const char* spot_smv = ".spot.img";
constexpr const char* signal_smv = ".sig.img";
constexpr const char* signal_jpeg = ".sig.jpg";
constexpr const char* spot_list = ".spot.txt";
constexpr const char* preview = ".preview.jpg";
}  // namespace product_suffix

struct product_name {
  const char* suffix;  // added to the stem, such as ".spot.jpg"
  const char* option;  // the option that asks for it; "" for the log, always written
  bool (*selected)(const userdata& settings);
};

// Every product, in the order an image's products are written.
const std::vector<product_name>& product_names();

// The paths of the products `settings` select for an image of this stem.
std::vector<std::string> selected_product_paths(const std::string& stem, const userdata& settings);

#endif  // TAVRIK_PRODUCT_NAMES_H_

// The table of product suffixes.

#include "product_names.h"

namespace {

// Ties each product suffix to its option and to a test on the settings, then turns an image's stem
// into the paths of the products those settings ask for. product_names holds the table and
// selected_product_paths walks it from top to bottom, so the row order fixes the path order.
bool always(const userdata&) { return true; }
bool spot_jpeg(const userdata& s) { return s.out_spotjpeg; }
bool original_jpeg(const userdata& s) { return s.out_origjpeg; }
bool spot_smv(const userdata& s) { return s.out_spotimg; }
bool signal_smv(const userdata& s) { return s.out_sigimg; }
bool signal_jpeg(const userdata& s) { return s.out_sigjpeg; }
// With -k9 the lists go to the common spot file instead.
bool own_spot_list(const userdata& s) { return s.out_mosflm && s.mosflm_file.empty(); }
bool preview(const userdata& s) { return s.out_preview; }

}  // namespace

const std::vector<product_name>& product_names() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<product_name> names = {
      {product_suffix::log, "", always},
      {product_suffix::spot_jpeg, "-ka", spot_jpeg},
      {product_suffix::original_jpeg, "-kc", original_jpeg},
      {product_suffix::spot_smv, "-kb", spot_smv},
      {product_suffix::signal_smv, "-ke", signal_smv},
      {product_suffix::signal_jpeg, "-kd", signal_jpeg},
      {product_suffix::spot_list, "-k8", own_spot_list},
      {product_suffix::preview, "--preview", preview},
  };
  return names;
}

// The suffix is appended as is: stem "a1" with just out_sigimg set gives "a1.log" and
// "a1.sig.img".
std::vector<std::string> selected_product_paths(const std::string& stem, const userdata& settings) {
  std::vector<std::string> paths;
  for (const product_name& name : product_names()) {
    if (name.selected(settings)) paths.push_back(stem + name.suffix);
  }
  return paths;
}

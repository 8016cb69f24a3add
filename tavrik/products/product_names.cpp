// The table of product suffixes.

#include "product_names.h"

namespace {

bool always(const userdata&) { return true; }
bool spot_jpeg(const userdata& s) { return s.out_spotjpeg; }
bool original_jpeg(const userdata& s) { return s.out_origjpeg; }
bool spot_smv(const userdata& s) { return s.out_spotimg; }
bool signal_smv(const userdata& s) { return s.out_sigimg; }
bool signal_jpeg(const userdata& s) { return s.out_sigjpeg; }
// With -k9 the lists go to the common spot file instead.
bool own_spot_list(const userdata& s) { return s.out_mosflm && s.mosflm_file.empty(); }

}  // namespace

const std::vector<product_name>& product_names() {
  static const std::vector<product_name> names = {
      {".log", "", always},
      {".spot.jpg", "-ka", spot_jpeg},
      {".jpg", "-kc", original_jpeg},
      {".spot.img", "-kb", spot_smv},
      {".sig.img", "-ke", signal_smv},
      {".sig.jpg", "-kd", signal_jpeg},
      {".spot.txt", "-k8", own_spot_list},
  };
  return names;
}

std::vector<std::string> selected_product_paths(const std::string& stem, const userdata& settings) {
  std::vector<std::string> paths;
  for (const product_name& name : product_names()) {
    if (name.selected(settings)) paths.push_back(stem + name.suffix);
  }
  return paths;
}

// tavrik: screens diffraction images, one after another, as named on the
// command line.

#include <fstream>
#include <iostream>
#include <memory>

#include "options.h"
#include "run_image.h"
#include "userdata.h"
#include "vazevedi/diffimage.h"

namespace {

// Empties the common spot file once, so that the run appends to a fresh one.
void reset_common_spot_file(const userdata& settings) {
  if (!settings.out_mosflm || settings.mosflm_file.empty()) return;
  std::cout << "If file '" << settings.mosflm_file << "' already exists, it is being deleted.\n";
  std::ofstream reset(settings.mosflm_file, std::ios::out | std::ios::trunc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) {
    print_help();
    return 0;
  }
  auto image = std::make_unique<Kelvo::diffimage>();
  userdata settings;
  parseargs(argc, argv, *image, settings);
  reset_common_spot_file(settings);

  for (int i = 1; i < argc; ++i) {
    if (is_image_argument(argv[i])) run_image(argv[i], *image, settings);
  }
  return 0;
}

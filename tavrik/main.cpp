// tavrik: screens diffraction images, one after another, as named on the
// command line.

#include <memory>

#include "run/batch.h"
#include "cli/options.h"
#include "results/outcome.h"
#include "cli/userdata.h"
#include "vazevedi/diffimage.h"

int main(int argc, char** argv) {
  if (argc <= 1) {
    print_help();
    return exit_all_well;
  }
  auto image = std::make_unique<Kelvo::diffimage>();
  userdata settings;
  switch (parseargs(argc, argv, *image, settings)) {
    case parse_status::help:
      print_help();
      return exit_all_well;
    case parse_status::version:
      print_version();
      return exit_all_well;
    case parse_status::usage_error:
      return exit_usage_error;
    case parse_status::run:
      break;
  }
  // The overload every image starts from: -k3, or the analysis default.
  settings.overload = image->overload;
  return run_batch(*image, settings);
}

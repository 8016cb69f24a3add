// Loading the network module.

#include "network_module.h"

#include "libimage/program_modules.h"

// The build gives the place where it made the module.
const network_module* load_network_module(std::string& why) {
  return program_module<network_module>(network_module_file, TAVRIK_NETWORK_MODULE_BUILT,
                                        network_module_entry, why);
}

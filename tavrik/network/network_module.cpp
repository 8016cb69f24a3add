// Loading the network module.

#include "network_module.h"

#include "libimage/program_modules.h"

namespace {

const network_module* load(std::string& why) {
#ifdef TAVRIK_NETWORK_MODULE_BUILT
  const char* built = TAVRIK_NETWORK_MODULE_BUILT;
#else
  const char* built = nullptr;
#endif
  using entry = const network_module* (*)();
  void* function = load_program_module(network_module_file, built, network_module_entry, why);
  return function != nullptr ? reinterpret_cast<entry>(function)() : nullptr;
}

}  // namespace

const network_module* load_network_module(std::string& why) {
  static std::string reason;
  static const network_module* const functions = load(reason);
  why = reason;
  return functions;
}

// placeholder
#include "diffgen/diffgen.h"
namespace diffgen {
std::vector<std::uint8_t> ccp4_pack(const std::vector<std::int32_t>&, int) { return {}; }
}

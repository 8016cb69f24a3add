// placeholder
#include "diffgen/diffgen.h"
namespace diffgen {
bool write_smv(const std::string&, const image&, const pattern&, const smv_layout&) { return false; }
}

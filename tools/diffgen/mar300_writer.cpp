// placeholder
#include "diffgen/diffgen.h"
namespace diffgen {
bool write_mar300(const std::string&, const image&, const pattern&, bool, bool) { return false; }
}

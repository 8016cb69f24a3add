// placeholder
#include "diffgen/diffgen.h"
namespace diffgen {
bool write_mar345(const std::string&, const image&, const pattern&, bool) { return false; }
}

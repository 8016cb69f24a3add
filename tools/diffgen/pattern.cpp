// placeholder
#include "diffgen/diffgen.h"
namespace diffgen {
const std::vector<double> ice_spacings = {3.897, 3.669, 3.441, 2.671, 2.249, 2.07, 1.947, 1.918, 1.883};
image make_pattern(const pattern&) { return {}; }
}

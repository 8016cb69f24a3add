// placeholder
#include "libimage/img.h"
int img_read_i4(std::FILE*, std::int32_t*) { return 1; }
std::int32_t img_swap_i4(std::int32_t w) { return w; }

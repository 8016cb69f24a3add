// placeholder
#include "libimage/img.h"
int img_read_mar300(img_object*, const char*) { return IMG_FORMAT_ERROR; }
float img_float_i4(std::int32_t, int) { return 0.0f; }

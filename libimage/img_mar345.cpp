// placeholder
#include "libimage/img.h"
int img_read_mar345(img_object*, const char*) { return IMG_FORMAT_ERROR; }

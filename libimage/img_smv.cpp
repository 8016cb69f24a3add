// placeholder
#include "libimage/img.h"
int img_read_smv(img_object*, const char*) { return IMG_FORMAT_ERROR; }
int img_write_smv(const img_object*, const char*, unsigned) { return IMG_WRITE_ERROR; }

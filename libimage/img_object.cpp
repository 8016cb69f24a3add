// placeholder
#include "libimage/img.h"

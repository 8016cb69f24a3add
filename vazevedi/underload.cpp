// placeholder
#include "vazevedi/diffimage.h"
int Kelvo::diffimage::get_underload() const { return 0; }

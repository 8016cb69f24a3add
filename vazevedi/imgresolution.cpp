// placeholder
#include "vazevedi/diffimage.h"
void Kelvo::diffimage::imgresolution() {}

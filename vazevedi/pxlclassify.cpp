// placeholder
#include "vazevedi/diffimage.h"
void Kelvo::diffimage::pxlclassify() {}
void Kelvo::diffimage::pxlclassify_scanbox(int, int, int, int, double) {}

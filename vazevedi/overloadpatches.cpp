// placeholder
#include "vazevedi/diffimage.h"
void Kelvo::diffimage::search_overloadpatches() {}
void Kelvo::diffimage::search_border_overload(int, int, spot&, visitmap&) {}

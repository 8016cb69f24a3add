// placeholder
#include "vazevedi/diffimage.h"
void Kelvo::diffimage::search_spots() {}
void Kelvo::diffimage::search_border_spot(int, int, spot&, visitmap&) {}

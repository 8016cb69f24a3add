// placeholder
#include "vazevedi/diffimage.h"
void Kelvo::diffimage::search_neighbor_spots() {}

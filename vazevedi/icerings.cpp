// placeholder
#include "vazevedi/diffimage.h"
void Kelvo::diffimage::search_icerings() {}
bool Kelvo::diffimage::pixelisonice(int, int) const { return false; }

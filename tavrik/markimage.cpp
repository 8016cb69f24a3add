// placeholder
#include "markimage.h"
// Leaves the mark list unchanged and reads nothing from the analysis.
void markimage(std::list<Kelvo::point>&, const Kelvo::diffimage&) {}

// placeholder
#include "mosflm_spots.h"
// Writes nothing to the stream and does not read the analysis.
void write_mosflm(std::ofstream&, const Kelvo::diffimage&) {}

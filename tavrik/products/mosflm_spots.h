#ifndef TAVRIK_MOSFLM_SPOTS_H_
#define TAVRIK_MOSFLM_SPOTS_H_

#include <ostream>

#include "vazevedi/diffimage.h"

// Appends the image's spot list, in the fixed-column layout of the MOSFLM
// indexing program, at the stream's current position. The stream stays open.
void write_mosflm(std::ostream& stream, const Kelvo::diffimage& image);

#endif  // TAVRIK_MOSFLM_SPOTS_H_

#ifndef TAVRIK_MARKIMAGE_H_
#define TAVRIK_MARKIMAGE_H_

#include <list>

#include "vazevedi/diffimage.h"

// Mark codes carried in point::value of a marked-point list.
constexpr int MARK_ICE_RING = -1;
constexpr int MARK_MAXIMUM = -2;
constexpr int MARK_SINGLE_SPOT = -3;
constexpr int MARK_NEIGHBOUR_SPOT = -4;
constexpr int MARK_MULTI_MAX_SPOT = -5;
constexpr int MARK_OVERLOADED_SPOT = -6;
constexpr int MARK_RESOLUTION2 = -7;
constexpr int MARK_RESOLUTION1 = -8;
constexpr int MARK_OVERLOADED_MAXIMUM = -9;

// Inserts, always at the front, the marks of the ice rings, spot borders,
// the two resolution circles and the maxima. Never yields a point outside
// the image.
void markimage(std::list<Kelvo::point>& marks, const Kelvo::diffimage& image);

#endif  // TAVRIK_MARKIMAGE_H_

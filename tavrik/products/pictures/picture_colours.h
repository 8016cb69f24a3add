#ifndef TAVRIK_PICTURE_COLOURS_H_
#define TAVRIK_PICTURE_COLOURS_H_

// The colours every rendered picture shares: one per mark code, and the
// colour of masked pixels.

#include "markimage.h"

struct rgb {
  unsigned char red;
  unsigned char green;
  unsigned char blue;
};

// Colour of a mark code; false for a code that leaves its pixel grey.
inline bool mark_colour(int code, rgb& colour) {
  switch (code) {
    case MARK_OVERLOADED_MAXIMUM: colour = {255, 255, 0}; return true;
    case MARK_RESOLUTION1: colour = {120, 255, 0}; return true;
    case MARK_RESOLUTION2: colour = {255, 120, 0}; return true;
    case MARK_OVERLOADED_SPOT: colour = {255, 0, 255}; return true;
    case MARK_MULTI_MAX_SPOT: colour = {0, 255, 255}; return true;
    case MARK_NEIGHBOUR_SPOT: colour = {25, 255, 25}; return true;
    case MARK_SINGLE_SPOT: colour = {0, 0, 255}; return true;
    case MARK_MAXIMUM: colour = {0, 255, 0}; return true;
    case MARK_ICE_RING: colour = {255, 0, 0}; return true;
    default: return false;
  }
}

// Masked pixels (module gaps, bad pixels) are dark slate blue: no grey level
// of a measurement and none of the mark colours.
constexpr rgb masked_pixel_colour = {40, 60, 90};

// Writes one colour into an RGB pixel.
inline void paint_pixel(unsigned char* pixel, const rgb& colour) {
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
}

#endif  // TAVRIK_PICTURE_COLOURS_H_

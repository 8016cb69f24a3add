#ifndef TAVRIK_ANALYSIS_LIMITS_H_
#define TAVRIK_ANALYSIS_LIMITS_H_

// The smallest image the analysis can work on, checked before it runs.

#include "vazevedi/diffimage.h"

// The classification passes whose boxes must fit inside the margins.
constexpr int checked_classification_passes = 3;
// No image narrower than this is analysed, whatever the boxes.
constexpr int min_analysed_extent = 40;

// The smallest width and height the analysis can work on with its current
// boxes and margin: room for the largest scan box inside the margins (141
// with the default boxes), and never below min_analysed_extent.
inline int smallest_extent(const Kelvo::diffimage& analysis) {
  int largest_box = 0;
  for (int pass = 0; pass < analysis.scanbox_num && pass < checked_classification_passes; ++pass) {
    if (analysis.scanbox_size[pass] > largest_box) largest_box = analysis.scanbox_size[pass];
  }
  const int needed = 2 * analysis.imgmargin + largest_box;
  return needed > min_analysed_extent ? needed : min_analysed_extent;
}

#endif  // TAVRIK_ANALYSIS_LIMITS_H_

#ifndef TAVRIK_SUMMARY_LOG_H_
#define TAVRIK_SUMMARY_LOG_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "cli/userdata.h"
#include "vazevedi/diffimage.h"

// The quality figures of one analysed image, as the summary and the log
// show them (before their rounding).
struct summary_figures {
  // ice rings
  double max_strength = 0.0;  // the strongest ring's strength (MaxStrength)
  int ring_summary = 0;       // 0 .. 10, the verdict line's ring figure
  // overloaded patches
  std::size_t max_patch_area = 0;
  const char* patch_on_ice = "";
  // spots
  std::size_t med_area = 0;
  double multi_max = 0.0;
  double base_size = 0.0;
  double neighbor = 0.0;
  double med_shape = 0.0;
  int quality = 0;  // 0 .. 10
};

// Prints the one-line summary on standard output and, when `log` is not
// null, writes the image's report into it; returns the figures shown. Leaves
// standard output in fixed-point notation with 1 decimal, right-justified.
summary_figures summarize(const Kelvo::diffimage& image, const userdata& settings,
                          std::ostream* log, const std::string& image_name);

#endif  // TAVRIK_SUMMARY_LOG_H_

#ifndef TAVRIK_SUMMARY_LOG_H_
#define TAVRIK_SUMMARY_LOG_H_

#include <fstream>
#include <string>

#include "userdata.h"
#include "vazevedi/diffimage.h"

// Prints the one-line summary on standard output and, when `log` is open,
// writes the image's report into it. Leaves standard output in fixed-point
// notation with 1 decimal, right-justified.
void summarize(const Kelvo::diffimage& image, userdata& settings, std::ofstream& log,
               const std::string& image_name);

#endif  // TAVRIK_SUMMARY_LOG_H_

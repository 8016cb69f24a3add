#ifndef TAVRIK_RUN_IMAGE_H_
#define TAVRIK_RUN_IMAGE_H_

#include <string>

#include "userdata.h"
#include "vazevedi/diffimage.h"

// Reads, analyses and reports one image named on the command line, with its
// console block. Failures are reported with a "!! " line; nothing is thrown.
void run_image(const std::string& file_name, Kelvo::diffimage& image, const userdata& settings);

#endif  // TAVRIK_RUN_IMAGE_H_

#ifndef TAVRIK_OPTIONS_H_
#define TAVRIK_OPTIONS_H_

#include "userdata.h"
#include "vazevedi/diffimage.h"

// Writes the help text to standard output.
void print_help();

// Reads every flag-value pair into the two records; returns 0. An unknown
// flag, or a flag with no value after it, prints "Unknown argument." and
// ends the process with status 1.
int parseargs(int argc, char** argv, Kelvo::diffimage& image, userdata& settings);

// True when the argument names an image: at least five characters, ending
// in ".img".
bool is_image_argument(const char* arg);

#endif  // TAVRIK_OPTIONS_H_

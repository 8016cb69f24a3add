#ifndef TAVRIK_OPTIONS_H_
#define TAVRIK_OPTIONS_H_

#include "image_names.h"
#include "userdata.h"
#include "vazevedi/diffimage.h"

// What the command line asks for, as the walk over it found.
enum class parse_status {
  run,          // analyse the images named
  help,         // --help: print the help text
  version,      // --version: print the version
  usage_error,  // "Unknown argument." printed, the problem named on standard error
};

// Writes the help text to standard output: the classic text, then the block
// of long options.
void print_help();

// Writes "tavrik VERSION" to standard output.
void print_version();

// Reads every flag-value pair into the two records and collects the image
// names (settings.images) and the lines about ignored arguments
// (settings.notes). Never ends the process: main turns the status into the
// exit. An unknown flag, a flag with no value after it, or a value that is
// not of the flag's kind prints "Unknown argument." on standard output and
// names the problem on standard error.
parse_status parseargs(int argc, char** argv, Kelvo::diffimage& image, userdata& settings);

#endif  // TAVRIK_OPTIONS_H_

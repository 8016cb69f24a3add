// Command-line options: the help text, the flag-value parser and the rule
// that picks image names out of the arguments.

#include "options.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Holds the help text and turns the command line into stored settings. The parser makes one pass
// from left to right, splits each flag into a group and a selector character, and has the
// following argument stored in the image record or in the user settings. An unknown flag or one
// without a value ends the process, so a caller that gets control back has had every pair
// accepted. Image names are not collected during that pass; a separate test recognises them by
// their ending.
const char* const help_text =
    "\n"
    "NAME\n"
    "\n"
    "  tavrik - Diffraction spot finding\n"
    "\n"
    "SYNOPSIS\n"
    "\n"
    "   tavrik [flag1 value1 [flag2 value2 [...]] filename1.img filename2.img ...\n"
    "\n"
    "OPTIONS\n"
    "   All the following command line parameters are optional. \n"
    "   The parameter name needs to be specified just long enough for it to be uniquely identified. \n"
    "   All flags begins with a '-'.\n"
    "\n"
    "   An image showing processing results is saved in a file with name 'originalfilename.spot.img'. \n"
    "   On the output image, ice-rings, local maximas, and diffraction spots are marked.\n"
    "   Pixels with value 65535 indicate ice-ring border or border of a good spot. \n"
    "   Pixels with value 0 indicate local maximas.\n"
    "\n"
    "   An option pair [flag value] should stay one after another.\n"
    "   The order of different options and image files is insignificant.\n"
    "   All options are read in before any image is processed.\n"
    "\n"
    "   Basic Parameters:\n"
    "\n"
    "       -k3     OVERLOAD pixel value. Pixels with values higher than this are considered overloaded.\n"
    "               Recommended value: integer in [40000, 60000]\n"
    "               Default is 65535.\n"
    "\n"
    "       -k6     X position of beam center, in mm. \n"
    "               This is needed only if corresponding information in image header is known to be wrong.\n"
    "               Value set for this is effective for all images.\n"
    "\n"
    "       -k7     Y position of beam center, in mm. \n"
    "               This is needed only if corresponding information in image header is known to be wrong.\n"
    "               Value set for this is effective for all images.\n"
    "\n"
    "       -k8     Write out MOSFLM spot file?\n"
    "               0 -- no;  1 -- yes.\n"
    "               Default is 0.\n"
    "\n"
    "       -k9     Name of spot file (MOSFLM file).\n"
    "               If this is specified, one common spot list file is output for all images.\n"
    "               If this is absent, one spot list file is output for each image with name 'originalfilename.spot.txt'.\n"
    "               This option is effective only when -k8 is set to 1.\n"
    "\n"
    "       -ka     Write out marked image file in JPEG format?\n"
    "               0 -- no;  1 -- yes.\n"
    "               Default is 1.\n"
    "\n"
    "       -kb     Write out marked image file in IMG format?\n"
    "               0 -- no;  1 -- yes.\n"
    "               Default is 0.\n"
    "\n"
    "       -kc     Write out original image in JPEG format?\n"
    "               0 -- no;  1 -- yes.\n"
    "               Default is 1.\n"
    "\n"
    "       -kd     Write out signal height image in JPEG format?\n"
    "               0 -- no;  1 -- yes.\n"
    "               Default is 0.\n"
    "\n"
    "       -ke     Write out signal height image in IMG format?\n"
    "               0 -- no;  1 -- yes.\n"
    "               Default is 0.\n"
    "\n"
    "   Pixel-Classification and Spot-Finding Parameters:\n"
    "\n"
    "       -s2     Smallest acceptible spot area. Spots with area smaller than this value are ignored.\n"
    "               Default is 5.\n"
    "\n"
    "       -s3     Spot base area.\n"
    "\n"
    "               Summary of spot shape, strength, etc. are based on spots no smaller than this size.\n"
    "\n"
    "\n";

// Never returns, which is why parseargs can go on to read the value after its check without a
// branch for failure.
[[noreturn]] void reject_argument() {
  std::cout << "Unknown argument.\n" << std::flush;
  std::exit(1);
}

// Any non-zero integer switches on, so "2" and "-1" act as "1"; text that does not begin with a
// number gives 0 and switches off.
bool switch_value(const char* text) { return std::atoi(text) != 0; }

// Stores one flag's value; false when the flag is not one of ours.
bool apply_option(char group, char which, const char* value, Kelvo::diffimage& image,
                  userdata& settings) {
  if (group == 'k') {
    switch (which) {
      // Conversion stops at the first character that is not a digit: "60000" stores 60000, but
      // "6e4" stores 6. The spot list takes only peaks strictly below this value, so with 60000 a
      // peak of 59999 can pass and one of 60000 cannot.
      case '3': image.overload = std::atoi(value); return true;
      case '6': settings.beam_x = std::atof(value); return true;
      case '7': settings.beam_y = std::atof(value); return true;
      case '8': settings.out_mosflm = switch_value(value); return true;
      // A name that is not empty makes output_products use the common file instead of one list per
      // image, but only when out_mosflm is set as well.
      case '9': settings.mosflm_file = value; return true;
      case 'a': settings.out_spotjpeg = switch_value(value); return true;
      case 'b': settings.out_spotimg = switch_value(value); return true;
      case 'c': settings.out_origjpeg = switch_value(value); return true;
      case 'd': settings.out_sigjpeg = switch_value(value); return true;
      case 'e': settings.out_sigimg = switch_value(value); return true;
      default: return false;
    }
  }
  if (group == 's') {
    switch (which) {
      case '2': image.spotarea_min = std::atoi(value); return true;
      case '3': settings.spotbasearea = std::atoi(value); return true;
      default: return false;
    }
  }
  // Also reached by a bare "-", whose group is NUL.
  return false;
}

}  // namespace

void print_help() { std::cout << help_text << std::flush; }

// Pairs are applied as they are met, so when a flag is repeated its last value stands.
int parseargs(int argc, char** argv, Kelvo::diffimage& image, userdata& settings) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Other arguments, image names among them, are passed over without complaint.
    if (arg[0] != '-') continue;
    // Only the second and third characters count: "-k3xyz" acts as "-k3".
    // A bare "-" or "-k" has a NUL there and is unknown.
    const char group = arg[1];
    // In a bare "-" the group is already the terminator, so arg[2] would lie beyond the string.
    const char which = group != '\0' ? arg[2] : '\0';
    // Must come before argv[i + 1] is used: for the last argument that entry is the null pointer
    // ending argv.
    if (i + 1 >= argc) reject_argument();  // a flag with no value after it
    // The value is consumed unexamined, so it may start with '-'.
    if (!apply_option(group, which, argv[i + 1], image, settings)) reject_argument();
    // Steps over the value so that it is not taken for a flag. With "-k6 -5 -k8 1", index 1
    // consumes "-5" and the loop resumes at index 3; otherwise "-5" would be rejected as unknown.
    ++i;
  }
  return 0;
}

bool is_image_argument(const char* arg) {
  const std::size_t length = std::strlen(arg);
  // The length test comes first because the pointer would otherwise start before a short string.
  // For "a.img", length 5, the comparison starts at offset 1; ".img" alone is too short, and
  // "a.IMG" fails because case counts.
  return length >= 5 && std::strcmp(arg + length - 4, ".img") == 0;
}

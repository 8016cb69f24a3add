// Command-line options: the help text and the walk over the arguments that
// sorts them into flags with their values and image names.

#include "options.h"

#include <cstring>
#include <iostream>
#include <string>

#include "console/diagnostics.h"
#include "image_names.h"
#include "long_options.h"
#include "option_values.h"
#include "version.h"

namespace {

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

// Ends the walk over the arguments: the line on standard output that every
// usage error prints, with what is wrong said on standard error.
parse_status reject_argument(const std::string& problem) {
  std::cout << "Unknown argument.\n" << std::flush;
  if (!problem.empty()) report_problem(problem);
  return parse_status::usage_error;
}

// Stores one short flag's value; "" when stored, else what is wrong.
std::string apply_option(const std::string& flag, char group, char which, const char* value,
                         Kelvo::diffimage& image, userdata& settings) {
  if (group == 'k') {
    switch (which) {
      case '3':
        settings.overload_given = true;
        return int_value(flag, value, image.overload);
      case '6': return real_value(flag, value, settings.beam_x);
      case '7': return real_value(flag, value, settings.beam_y);
      case '8': return switch_value(flag, value, settings.out_mosflm);
      case '9': settings.mosflm_file = value; return "";
      case 'a':
        settings.out_spotjpeg_given = true;
        return switch_value(flag, value, settings.out_spotjpeg);
      case 'b': return switch_value(flag, value, settings.out_spotimg);
      case 'c':
        settings.out_origjpeg_given = true;
        return switch_value(flag, value, settings.out_origjpeg);
      case 'd': return switch_value(flag, value, settings.out_sigjpeg);
      case 'e': return switch_value(flag, value, settings.out_sigimg);
      default: break;
    }
  }
  if (group == 's') {
    switch (which) {
      case '2': return int_value(flag, value, image.spotarea_min);
      case '3': return int_value(flag, value, settings.spotbasearea);
      default: break;
    }
  }
  return flag + ": unknown option";
}

// An argument that is neither a flag nor a flag's value: an image, or a
// line on standard error saying why it is not taken.
void sort_plain_argument(const char* arg, userdata& settings) {
  if (is_own_output(arg)) {
    settings.notes.push_back(std::string(arg) + ": an output of tavrik; not taken as an image");
  } else if (is_image_argument(arg)) {
    settings.images.push_back(arg);
  } else {
    settings.notes.push_back(std::string(arg) + ": not an image name; skipped");
  }
}

// Option values are read by their option; one that also has the form of an
// image name is analysed as an image too, by the rule tavrik always applied.
void sort_option_value(const char* value, bool names_spot_file, userdata& settings) {
  if (!has_classic_image_name(value)) return;
  if (names_spot_file) settings.mosflm_value_images.push_back(settings.images.size());
  settings.images.push_back(value);
}

// A live run writes the log and the rows only unless the pictures are asked
// for; one with image arguments, --shard or two live sources is a usage
// error.
parse_status settle_live_run(userdata& settings) {
  if (!settings.live()) return parse_status::run;
  if (!settings.out_spotjpeg_given) settings.out_spotjpeg = false;
  if (!settings.out_origjpeg_given) settings.out_origjpeg = false;
  const std::string source = settings.stream_endpoint.empty() ? "--watch" : "--stream";
  if (!settings.stream_endpoint.empty() && !settings.watch_folder.empty()) {
    report_problem("--watch: not with --stream (one live source a run)");
    return parse_status::usage_error;
  }
  if (settings.shard_count > 1) {
    report_problem("--shard: not with a live source (" + source + ")");
    return parse_status::usage_error;
  }
  if (!settings.images.empty()) {
    report_problem(settings.images.front() + ": no image arguments with a live source (" + source +
                   ")");
    return parse_status::usage_error;
  }
  return parse_status::run;
}

}  // namespace

void print_help() { std::cout << help_text << long_options_help << std::flush; }

void print_version() { std::cout << "tavrik " << tavrik_version << "\n" << std::flush; }

parse_status parseargs(int argc, char** argv, Kelvo::diffimage& image, userdata& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return parse_status::help;
    if (arg == "--version") return parse_status::version;
    const bool is_long = is_long_option(arg);
    if (!is_long && arg[0] != '-') {
      sort_plain_argument(argv[i], settings);
      continue;
    }
    if (i + 1 >= argc) return reject_argument(arg + ": value missing");
    // The value is consumed unexamined, so it may start with '-'.
    const char* value = argv[i + 1];
    std::string problem;
    bool names_spot_file = false;
    if (is_long) {
      problem = apply_long_option(arg, value, settings);
    } else {
      // Only the second and third characters count: "-k3xyz" acts as "-k3".
      // A bare "-" or "-k" has a NUL there and is unknown.
      const char group = arg[1];
      const char which = group != '\0' ? arg[2] : '\0';
      problem = apply_option(arg, group, which, value, image, settings);
      names_spot_file = group == 'k' && which == '9';
    }
    if (!problem.empty()) return reject_argument(problem);
    sort_option_value(value, names_spot_file, settings);
    ++i;
  }
  // The pages show the previews: whatever makes a page makes them.
  if (!settings.serve.empty() || !settings.report_file.empty()) settings.out_preview = true;
  return settle_live_run(settings);
}

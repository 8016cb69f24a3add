#ifndef TAVRIK_IMAGE_GEOMETRY_H_
#define TAVRIK_IMAGE_GEOMETRY_H_

// The geometry an image is analysed with: from its header tags, the values
// given on the command line for what the header lacks, and the beam centre
// of -k6/-k7.

#include <string>
#include <vector>

#include "libimage/img.h"
#include "cli/userdata.h"

struct image_geometry {
  double pixel_size = 0.0;  // mm
  double distance = 0.0;    // mm
  double wavelength = 0.0;  // Å
  double osc_start = 0.0;   // degrees
  double osc_range = 0.0;   // degrees
  double beam_x = 0.0;      // mm along the slow index
  double beam_y = 0.0;      // mm along the fast index
  // The options whose values were taken, by the command line's own name:
  // "--pixel-size", "--distance", "--wavelength", "-k6", "-k7".
  std::vector<std::string> given;
};

// Reads the geometry of an image that has been read.
image_geometry read_geometry(const img_object* img, const userdata& settings);

// The reader's account of where it found each value ("pixel size: PATH;
// distance: ..."), with the values taken from the command line named so.
std::string geometry_sources(const std::string& reader_sources, const image_geometry& g);

// For a frame that cannot be analysed for want of a pixel size, distance or
// wavelength: the options that give them; empty otherwise.
std::string missing_geometry_options(const image_geometry& g);

// Warnings about a geometry the analysis will still run with: no beam centre
// anywhere (it then lies at pixel 0), or one outside the image.
std::vector<std::string> geometry_warnings(const img_object* img, const image_geometry& g,
                                           const userdata& settings);

// The overload for this image: -k3 when given, else the image's own count
// cutoff (the tag "COUNT_CUTOFF"), else the run's default.
int overload_for(const img_object* img, const userdata& settings);

#endif  // TAVRIK_IMAGE_GEOMETRY_H_

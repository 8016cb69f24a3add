#ifndef TESTS_E2E_E2E_SUPPORT_H_
#define TESTS_E2E_E2E_SUPPORT_H_

// Generator images for end-to-end runs of the tavrik binary.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diffgen/diffgen.h"
#include "file_bytes.h"

// A 1024 x 1024 frame with spots, an ice ring and saturated spots, at a
// distance that puts the edge near 1.8 Å.
inline diffgen::pattern small_pattern(unsigned seed = 3) {
  diffgen::pattern p;
  p.nslow = 1024;
  p.nfast = 1024;
  p.seed = seed;
  p.distance = 80.0;
  p.fade_resolution = 2.5;
  p.ice_rings = {3.669};
  p.saturated_spots = 2;
  p.hot_pixels = 2;
  p.max_spots = 600;
  return p;
}

inline bool write_pattern(const std::string& path, const diffgen::pattern& p) {
  return diffgen::write_smv(path, diffgen::make_pattern(p), p, diffgen::smv_layout{});
}

#endif  // TESTS_E2E_E2E_SUPPORT_H_

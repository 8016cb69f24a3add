// The whole analysis on a synthetic 2048 x 2048 pattern whose truth the
// generator knows: spots fading beyond 2.5 Å and an ice ring at 3.67 Å.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "diffgen/diffgen.h"
#include "vazevedi/diffimage.h"

namespace {

// Runs generated pixels through header setup, data loading and process(), then compares the ice
// rings, spot count and resolution limits found with the values put into the pattern.
TEST(Pipeline, SyntheticPatternWithIceRing) {
  diffgen::pattern p;
  p.ice_rings = {3.669};
  p.fade_resolution = 2.5;
  // Beam on the centre of pixel (1024, 1024): the analysis truncates
  // beam / pixel_size to 1024.
  p.beam_x = p.beam_y = 102.45;
  const diffgen::image pattern_image = diffgen::make_pattern(p);
  if (pattern_image.pixels.empty()) GTEST_SKIP() << "the generator draws no image yet";
  // The cast makes the product a size_t; a mismatch ends the test before the buffer is handed over
  // with these dimensions.
  ASSERT_EQ(pattern_image.pixels.size(), static_cast<std::size_t>(p.nslow) * p.nfast);

  Kelvo::diffimage img;
  // The time covers header, data loading and process(), but not the drawing of the pattern.
  const auto start = std::chrono::steady_clock::now();
  img.set_imageheader(p.pixel_size, p.distance, p.wavelength, p.osc_start, p.osc_range,
                      p.beam_x, p.beam_y);
  // The slow axis goes in as the width, so x counts along it.
  img.set_imagedata(pattern_image.pixels.data(), pattern_image.nslow, pattern_image.nfast);
  EXPECT_EQ(img.process(), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("[ figures  ] %.3f s; %zu maxima, %zu spots, %zu patches, %zu ice rings\n",
              seconds, img.maximas.size(), img.spots.size(), img.overloadpatches.size(),
              img.icerings.size());
  for (const Kelvo::icering& ring : img.icerings)
    std::printf("[ figures  ] ice ring %.3f .. %.3f A, strength %.2f\n", ring.lowerresol,
                ring.upperresol, ring.strength);
  std::printf("[ figures  ] resol_limit1 %.3f, resol_limit2 %.3f, radial_anomaly %.3f\n",
              img.resol_limit1, img.resol_limit2, img.radial_anomaly);

  // One ring whose range encloses 3.669 is enough: further rings do no harm, and an empty list
  // leaves this false.
  bool ring_found = false;
  for (const Kelvo::icering& ring : img.icerings)
    ring_found = ring_found || (ring.lowerresol <= 3.669 && 3.669 <= ring.upperresol);
  EXPECT_TRUE(ring_found);
  EXPECT_GE(img.spots.size(), 300u);
  // With a fade at 2.5, both limits may lie from 2.0 to 3.0.
  EXPECT_NEAR(img.resol_limit1, p.fade_resolution, 0.5);
  EXPECT_NEAR(img.resol_limit2, p.fade_resolution, 0.5);
}

}  // namespace

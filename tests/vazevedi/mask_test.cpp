// Masked pixels (module gaps, bad pixels) take no part in the analysis: not
// in the underload sample, the background statistics or the ice-ring
// statistics, never a maximum, never part of a spot or a patch. An image
// without a mask, or with a mask of zeros, is analysed exactly as before.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "vazevedi/diffimage.h"

namespace {

// A 600 x 600 generator frame with spots, an ice ring and saturated spots.
diffgen::pattern frame_pattern() {
  diffgen::pattern p;
  p.nslow = p.nfast = 600;
  p.seed = 3;
  p.distance = 45.0;
  p.fade_resolution = 2.2;
  p.ice_rings = {3.669};
  p.saturated_spots = 4;
  p.hot_pixels = 2;
  return p;
}

// Module-gap-like bands: columns 297 .. 303 across the whole image, rows
// 150 .. 166, and a block in the lower-left corner that the underload
// sample reads.
std::vector<std::uint8_t> gap_mask(int n) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(n) * n, 0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      const bool band = (y >= 297 && y <= 303) || (x >= 150 && x <= 166);
      const bool corner = x < 100 && y < 100;
      if (band || corner) mask[static_cast<std::size_t>(x) * n + y] = 1;
    }
  return mask;
}

void analyse(Kelvo::diffimage& d, const diffgen::pattern& p, const std::vector<int>& pixels,
             const std::uint8_t* mask) {
  const double centre = (p.nslow / 2 + 0.5) * p.pixel_size;
  d.set_imageheader(p.pixel_size, p.distance, p.wavelength, p.osc_start, p.osc_range, centre,
                    centre);
  d.set_imagedata(pixels.data(), p.nslow, p.nfast, mask);
  d.process();
}

std::vector<int> frame_pixels(const diffgen::pattern& p) {
  const diffgen::image img = diffgen::make_pattern(p);
  return std::vector<int>(img.pixels.begin(), img.pixels.end());
}

// Everything the reports read, for comparing two analyses.
void expect_same_results(const Kelvo::diffimage& a, const Kelvo::diffimage& b) {
  EXPECT_EQ(a.underload, b.underload);
  ASSERT_EQ(a.maximas.size(), b.maximas.size());
  ASSERT_EQ(a.spots.size(), b.spots.size());
  ASSERT_EQ(a.overloadpatches.size(), b.overloadpatches.size());
  ASSERT_EQ(a.icerings.size(), b.icerings.size());
  auto sa = a.spots.begin();
  for (auto sb = b.spots.begin(); sb != b.spots.end(); ++sa, ++sb) {
    EXPECT_EQ(sa->bodypixels.size(), sb->bodypixels.size());
    EXPECT_EQ(sa->peak.x, sb->peak.x);
    EXPECT_EQ(sa->peak.y, sb->peak.y);
    EXPECT_EQ(sa->nneighbor, sb->nneighbor);
  }
  EXPECT_EQ(a.resol_limit1, b.resol_limit1);
  EXPECT_EQ(a.resol_limit2, b.resol_limit2);
  int differing_rows = 0;
  for (int x = 0; x < a.width; ++x)
    differing_rows += std::memcmp(a.signalheight[x].data(), b.signalheight[x].data(),
                                  sizeof(double) * a.height) != 0;
  EXPECT_EQ(differing_rows, 0);
}

TEST(Mask, NullAndAllZeroMasksGiveTheUnmaskedAnalysis) {
  const diffgen::pattern p = frame_pattern();
  const std::vector<int> pixels = frame_pixels(p);
  const std::vector<std::uint8_t> zeros(pixels.size(), 0);
  Kelvo::diffimage plain, zero_mask;
  analyse(plain, p, pixels, nullptr);
  analyse(zero_mask, p, pixels, zeros.data());
  EXPECT_TRUE(zero_mask.pixelmask.empty());
  EXPECT_GT(plain.spots.size(), 100u);
  expect_same_results(plain, zero_mask);
}

// Whatever the masked pixels hold (gap values, zeros, saturated counts,
// bright blobs), the analysis of the rest is the same: they reach no
// statistic, no maximum, no spot and no patch. Without the mask, the hostile
// values do change it.
TEST(Mask, MaskedValuesNeverReachTheAnalysis) {
  const diffgen::pattern p = frame_pattern();
  const std::vector<int> clean = frame_pixels(p);
  const std::vector<std::uint8_t> mask = gap_mask(p.nslow);
  const int n = p.nslow;
  auto with_masked_values = [&](auto value) {
    std::vector<int> pixels = clean;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) {
        const std::size_t i = static_cast<std::size_t>(x) * n + y;
        if (mask[i] != 0) pixels[i] = value(x, y);
      }
    return pixels;
  };
  const std::vector<int> gaps = with_masked_values([](int, int) { return -1; });
  const std::vector<int> hostile = with_masked_values([](int x, int y) {
    if ((x + y) % 11 == 0) return 65535;           // saturated: would seed patches
    return (x * 7 + y * 3) % 13 == 0 ? 30000 : 0;  // bright points on an empty floor
  });

  Kelvo::diffimage reference, masked_hostile, unmasked_hostile;
  analyse(reference, p, gaps, mask.data());
  analyse(masked_hostile, p, hostile, mask.data());
  analyse(unmasked_hostile, p, hostile, nullptr);
  expect_same_results(reference, masked_hostile);
  EXPECT_NE(unmasked_hostile.maximas.size(), masked_hostile.maximas.size());

  const Kelvo::diffimage& d = masked_hostile;
  ASSERT_FALSE(d.pixelmask.empty());
  for (const Kelvo::point& m : d.maximas) ASSERT_FALSE(d.masked(m.x, m.y)) << m.x << ", " << m.y;
  for (const auto* regions : {&d.spots, &d.overloadpatches})
    for (const Kelvo::spot& s : *regions) {
      for (const Kelvo::point& q : s.bodypixels) ASSERT_FALSE(d.masked(q.x, q.y));
      for (const Kelvo::point& q : s.borderpixels) ASSERT_FALSE(d.masked(q.x, q.y));
    }
  EXPECT_FALSE(d.overloadpatches.empty());  // the frame's own saturated spots
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      if (d.masked(x, y)) {
        ASSERT_EQ(d.signalheight[x][y], 0.0) << x << ", " << y;
      }
    }
  }
}

// A bright spot and a saturated patch cut by a one-pixel masked line: the
// growth stops at the line, so each becomes two regions, one on each side,
// and the line's pixels belong to neither.
TEST(Mask, GrowthStopsAtMaskedPixels) {
  const int n = 200;
  std::vector<int> pixels(static_cast<std::size_t>(n) * n);
  std::vector<std::uint8_t> mask(pixels.size(), 0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      int v = 100 + (x * 37 + y * 91 + x * y * 13) % 20;
      if (std::abs(x - 70) <= 3 && std::abs(y - 100) <= 6) v = 5000;    // spot across y = 100
      if (std::abs(x - 130) <= 3 && std::abs(y - 100) <= 6) v = 65535;  // patch across it
      pixels[static_cast<std::size_t>(x) * n + y] = v;
      if (y == 100) mask[static_cast<std::size_t>(x) * n + y] = 1;
    }
  Kelvo::diffimage d;
  d.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 2.05, 2.05);  // beam far in a corner
  d.set_imagedata(pixels.data(), n, n, mask.data());
  d.underload = 0;
  d.process();

  int spot_sides = 0;
  for (const Kelvo::spot& s : d.spots) {
    if (std::abs(s.peak.x - 70) > 3) continue;
    ++spot_sides;
    for (const Kelvo::point& q : s.bodypixels) EXPECT_NE(q.y, 100);
  }
  EXPECT_EQ(spot_sides, 2);
  int patch_sides = 0;
  for (const Kelvo::spot& s : d.overloadpatches) {
    ++patch_sides;
    EXPECT_EQ(s.bodypixels.size(), 7u * 6u);
    for (const Kelvo::point& q : s.bodypixels) EXPECT_NE(q.y, 100);
  }
  EXPECT_EQ(patch_sides, 2);
}

// An ice ring more than half hidden under masked pixels is still found at
// its resolution: the masked pixels do not enter its statistics as zeros.
TEST(Mask, IceRingUnderAMaskedHalfIsStillFound) {
  const diffgen::pattern p = frame_pattern();
  const std::vector<int> pixels = frame_pixels(p);
  std::vector<std::uint8_t> mask(pixels.size(), 0);
  for (int x = 0; x < p.nslow; ++x)
    for (int y = 0; y < p.nfast; ++y)
      if (x < p.nslow * 6 / 10) mask[static_cast<std::size_t>(x) * p.nfast + y] = 1;
  Kelvo::diffimage d;
  analyse(d, p, pixels, mask.data());
  bool found = false;
  for (const Kelvo::icering& ring : d.icerings)
    found = found || (ring.lowerresol <= 3.669 && 3.669 <= ring.upperresol);
  EXPECT_TRUE(found);
}

}  // namespace

// One analysis object kept from image to image (its pixel columns reused)
// gives each image exactly the analysis of a fresh object, whatever the
// sizes and masks before it: wider and shorter, then back, masked and not.
TEST(Mask, ReusedAnalysisEqualsAFreshOneImageAfterImage) {
  diffgen::pattern square = frame_pattern();
  diffgen::pattern wide = frame_pattern();
  wide.nslow = 680;
  wide.nfast = 520;
  wide.seed = 5;
  const std::vector<int> square_pixels = frame_pixels(square);
  const std::vector<int> wide_pixels = frame_pixels(wide);
  const std::vector<std::uint8_t> mask = gap_mask(square.nslow);
  struct step {
    const diffgen::pattern* p;
    const std::vector<int>* pixels;
    const std::uint8_t* mask;
  };
  const std::vector<step> steps = {{&square, &square_pixels, mask.data()},
                                   {&wide, &wide_pixels, nullptr},
                                   {&square, &square_pixels, nullptr},
                                   {&square, &square_pixels, mask.data()}};
  Kelvo::diffimage kept;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("image " + std::to_string(k + 1));
    const step& s = steps[k];
    Kelvo::diffimage fresh;
    analyse(fresh, *s.p, *s.pixels, s.mask);
    analyse(kept, *s.p, *s.pixels, s.mask);
    ASSERT_EQ(kept.width, fresh.width);
    ASSERT_EQ(kept.height, fresh.height);
    EXPECT_EQ(kept.pixelvalue, fresh.pixelvalue);
    EXPECT_EQ(kept.pixelmask, fresh.pixelmask);
    expect_same_results(kept, fresh);
    if (k == 1) kept.cleardata();  // as the driver does once an image's products are written
  }
}

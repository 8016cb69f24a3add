// Tests of the synthetic image generator: determinism, the SMV writer's bytes,
// the physics of the drawn pattern and the tavrik-gen command line.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diffgen/diffgen.h"
#include "temp_dir.h"
#include "file_bytes.h"

namespace {

using diffgen::image;
using diffgen::make_pattern;
using diffgen::pattern;

// Rings, saturated spots and hot pixels are switched on so that the comparison covers these
// features too, not just background and ordinary spots. Unequal extents would reveal swapped rows
// and columns.
TEST(Pattern, SameSeedGivesSameImageAndOtherSeedDiffers) {
  pattern p;
  p.nslow = 400;
  p.nfast = 300;
  p.ice_rings = {3.669};
  p.saturated_spots = 2;
  p.hot_pixels = 3;
  const image a = make_pattern(p);
  const image b = make_pattern(p);
  ASSERT_EQ(a.nslow, 400);
  ASSERT_EQ(a.nfast, 300);
  ASSERT_EQ(a.pixels.size(), 400u * 300u);
  EXPECT_EQ(a.pixels, b.pixels);
  p.seed = 2;
  EXPECT_NE(make_pattern(p).pixels, a.pixels);
}

// Each row changes a few fields of a default pattern. An extent of zero or less must give no
// pixels; all the other rows must give a full image with values from 0 to the overload, even for a
// zero pixel size or a distance that is not a number.
TEST(Pattern, DegenerateInputsGiveAnImageWithoutCrashing) {
  struct row {
    const char* what;
    pattern p;
  };
  std::vector<row> rows(6);
  rows[0] = {"no rows", {}};
  rows[0].p.nslow = 0;
  rows[1] = {"negative extent", {}};
  rows[1].p.nfast = -5;
  rows[2] = {"zero pixel size", {}};
  rows[2].p.pixel_size = 0.0;
  rows[3] = {"one pixel, beam off the detector", {}};
  rows[3].p.nslow = rows[3].p.nfast = 1;
  rows[3].p.beam_x = 500.0;
  rows[4] = {"large cell, no fade, tiny overload", {}};
  rows[4].p.cell = 300.0;
  rows[4].p.fade_resolution = 0.0;
  rows[4].p.overload = 10;
  rows[4].p.saturated_spots = 3;
  rows[5] = {"not-a-number distance", {}};
  rows[5].p.distance = std::nan("");
  rows[5].p.ice_rings = {3.669};
  for (row& r : rows) {
    SCOPED_TRACE(r.what);
    // Recognises an untouched extent by the default 2048, so the rows that set 0, -5 or 1 keep
    // their value.
    if (r.p.nslow == 2048) r.p.nslow = 256;  // small, to keep the test quick
    if (r.p.nfast == 2048) r.p.nfast = 256;
    const image img = make_pattern(r.p);
    const bool empty = r.p.nslow <= 0 || r.p.nfast <= 0;
    // The cast comes before the multiplication, so the product is formed in std::size_t and not in
    // int.
    EXPECT_EQ(img.pixels.size(), empty ? 0u : static_cast<std::size_t>(r.p.nslow) * r.p.nfast);
    for (std::int32_t v : img.pixels) {
      // Both limits matter: noise must not go below zero, and the row with overload 10 must cut
      // its background and spots at 10.
      ASSERT_GE(v, 0);
      ASSERT_LE(v, r.p.overload);
    }
  }
}

// ---------------------------------------------------------------- SMV writer

TEST(SmvWriter, HeaderTextForOneLayout) {
  temp_dir dir;
  // 3 rows of 4 pixels: the extents differ so that SIZE1 (fast, 4) and SIZE2 (slow, 3) cannot be
  // confused.
  image img;
  img.nslow = 3;
  img.nfast = 4;
  img.pixels.assign(12, 7);
  pattern g;
  g.pixel_size = 0.172;
  g.distance = 250.5;
  g.wavelength = 0.9795;
  g.beam_x = 40.1;
  g.beam_y = 41.25;
  g.osc_start = 12.5;
  g.osc_range = 0.25;
  // The empty braces ask for the default layout, which the header text below shows to be two-byte
  // unsigned little-endian.
  ASSERT_TRUE(diffgen::write_smv(dir.file("a.img"), img, g, {}));

  const std::string text =
      "{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
      "SIZE1=4;\nSIZE2=3;\nPIXEL_SIZE=0.172;\nDISTANCE=250.5;\nWAVELENGTH=0.9795;\n"
      "BEAM_CENTER_X=40.1;\nBEAM_CENTER_Y=41.25;\nOSC_START=12.5;\nOSC_RANGE=0.25;\n"
      "TIME=1;\nDETECTOR_SN=901;\n}";
  const std::string file = read_file(dir.file("a.img"));
  ASSERT_EQ(file.size(), 512u + 12u * 2u);
  EXPECT_EQ(file.substr(0, text.size()), text);
  // Blanks fill the rest of the 512 bytes, so the pixel data starts at the offset that
  // HEADER_BYTES announces.
  EXPECT_EQ(file.substr(text.size(), 512 - text.size()), std::string(512 - text.size(), ' '));
  // The explicit length 2 is needed because the literal contains a zero byte, at which a plain
  // conversion would stop. The first pixel, 7, is stored low byte first.
  EXPECT_EQ(file.substr(512, 2), std::string("\x07\x00", 2));

  // A beam left to the generator sits at the centre of the middle pixel:
  // (3 / 2 + 0.5) x 0.1 mm and (4 / 2 + 0.5) x 0.1 mm.
  pattern centred;
  ASSERT_TRUE(diffgen::write_smv(dir.file("b.img"), img, centred, {}));
  const std::string header = read_file(dir.file("b.img")).substr(0, 512);
  // The division is an integer one: 3 / 2 gives 1, so the beam lies at 1.5 pixels and 0.15 mm
  // rather than 0.20. X follows the slow extent and Y the fast one.
  EXPECT_NE(header.find("\nBEAM_CENTER_X=0.15;\nBEAM_CENTER_Y=0.25;\n"), std::string::npos);

  // The folder "missing" does not exist, and the writer must report that through its return value.
  EXPECT_FALSE(diffgen::write_smv(dir.file("missing/c.img"), img, g, {}));
}

TEST(SmvWriter, PixelBytesForEveryLayout) {
  image img;
  img.nslow = 2;
  img.nfast = 3;
  // The values probe different limits: 258 is 0x0102 and shows the byte order, -1 separates signed
  // from unsigned, 70000 exceeds 16 bits, and 40000 fits unsigned but not signed 16 bits.
  img.pixels = {0, 1, 258, -1, 70000, 40000};
  struct row {
    int bytes;
    bool big_endian;
    bool is_signed;
    const char* type;
    std::vector<unsigned> data;  // clamped to what the type holds
  };
  const std::vector<row> rows = {
      {1, false, false, "unsigned_char", {0x00, 0x01, 0xFF, 0x00, 0xFF, 0xFF}},
      {1, false, true, "signed_char", {0x00, 0x01, 0x7F, 0xFF, 0x7F, 0x7F}},
      {2, false, false, "unsigned_short",
       {0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x40, 0x9C}},
      {2, true, false, "unsigned_short",
       {0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0x9C, 0x40}},
      {2, false, true, "signed_short",
       {0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F}},
      {2, true, true, "signed_short",
       {0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF}},
      {4, false, false, "unsigned_long",
       {0, 0, 0, 0, 1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0x70, 0x11, 0x01, 0, 0x40, 0x9C, 0, 0}},
      {4, true, false, "unsigned_long",
       {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70, 0, 0, 0x9C, 0x40}},
      {4, false, true, "signed_long",
       {0, 0, 0, 0, 1, 0, 0, 0, 2, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0, 0x40,
        0x9C, 0, 0}},
  };
  temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + (r.big_endian ? " big-endian" : " little-endian"));
    const std::string path = dir.file("p.img");
    ASSERT_TRUE(diffgen::write_smv(path, img, pattern{}, {r.bytes, r.big_endian, r.is_signed}));
    const std::string file = read_file(path);
    ASSERT_EQ(file.size(), 512u + r.data.size());
    const std::string header = file.substr(0, 512);
    // The leading newline anchors the match to a whole header line; without it, "signed_char"
    // would also be found inside "unsigned_char".
    EXPECT_NE(header.find(std::string("\nTYPE=") + r.type + ";\n"), std::string::npos);
    const char* order = r.big_endian ? "\nBYTE_ORDER=big_endian;\n" : "\nBYTE_ORDER=little_endian;\n";
    EXPECT_NE(header.find(order), std::string::npos);
    std::vector<unsigned> data;
    // The cast to unsigned char keeps a byte such as 0xFF at 255 where plain char is signed;
    // otherwise it would become a huge unsigned value.
    for (std::size_t i = 512; i < file.size(); ++i) data.push_back(static_cast<unsigned char>(file[i]));
    EXPECT_EQ(data, r.data);
  }
}

// ------------------------------------------------------- the default pattern

// Geometry of the default pattern, worked forward from the physics: the beam
// sits at pixel (1024, 1024); 2θ = atan(r · 0.1 mm / 150 mm) and d = λ / (2 sin θ).
constexpr double beam_px = 1024.0;
double radius_of(int i, int j) { return std::hypot(i - beam_px, j - beam_px); }
// The arctangent gives the full scattering angle 2θ, hence the division by 2 before the sine. At a
// radius of 420.6 pixels this gives 3.669, the ice ring used further down. The value falls as the
// radius grows and is infinite at the beam itself.
double resolution_at(double radius) {
  return 1.0 / (2.0 * std::sin(std::atan(radius * 0.1 / 150.0) / 2.0));
}

// size counts pixels and peak is the highest image value in the group. radius is measured from the
// beam to the plain mean of the positions, not weighted by counts.
struct blob {
  int size;
  double radius;  // of its centroid
  std::int32_t peak;
};

// 8-connected groups of marked pixels.
std::vector<blob> find_blobs(const image& img, std::vector<char> marked) {
  std::vector<blob> blobs;
  // An explicit stack replaces recursion, so a large group cannot exhaust the call stack.
  std::vector<std::size_t> stack;
  const int n = img.nslow, m = img.nfast;
  for (std::size_t start = 0; start < marked.size(); ++start) {
    if (!marked[start]) continue;
    // A mark is cleared when its pixel is pushed, not when it is popped. Otherwise a pixel with
    // several marked neighbours would be pushed and counted more than once. The marks are a
    // by-value copy, so the caller's vector stays as it was.
    marked[start] = 0;
    stack.push_back(start);
    blob b{0, 0.0, 0};
    double sum_i = 0, sum_j = 0;
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      const int i = static_cast<int>(k / m), j = static_cast<int>(k % m);
      ++b.size;
      sum_i += i;
      sum_j += j;
      b.peak = std::max(b.peak, img.pixels[k]);
      for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
          const int ni = i + di, nj = j + dj;
          // Without the column check, nj = -1 would address the last pixel of the previous row and
          // join groups across the image edge.
          if (ni < 0 || nj < 0 || ni >= n || nj >= m) continue;
          const std::size_t nk = static_cast<std::size_t>(ni) * m + nj;
          if (marked[nk]) {
            marked[nk] = 0;
            stack.push_back(nk);
          }
        }
      }
    }
    b.radius = std::hypot(sum_i / b.size - beam_px, sum_j / b.size - beam_px);
    blobs.push_back(b);
  }
  return blobs;
}

// Mean counts over the pixels whose radius lies in [r0, r1).
double annulus_mean(const image& img, double r0, double r1) {
  double sum = 0;
  long count = 0;
  // Limits the scan to a square around the beam. The extra pixel on both sides makes up for the
  // truncation to int, and the loops clip the square to the image. The beam is taken to be at 1024
  // in both directions, so the helper suits images of the default geometry.
  const int lo = static_cast<int>(beam_px - r1) - 1, hi = static_cast<int>(beam_px + r1) + 1;
  for (int i = std::max(0, lo); i < std::min(img.nslow, hi); ++i) {
    for (int j = std::max(0, lo); j < std::min(img.nfast, hi); ++j) {
      const double r = radius_of(i, j);
      if (r >= r0 && r < r1) {
        sum += img.pixels[static_cast<std::size_t>(i) * img.nfast + j];
        ++count;
      }
    }
  }
  // An annulus without pixels gives 0.0 / 0, which is not a number, so the comparisons made with
  // it fail instead of passing by accident.
  return sum / count;
}

// The background noise has its own random stream, so a pattern drawn without
// spots has exactly the same background: the difference is the spots alone.
class DefaultPattern : public testing::Test {
 protected:
  // Runs once for the suite, so the two 2048 x 2048 images are generated a single time. The tests
  // share them and must treat them as read-only.
  static void SetUpTestSuite() {
    pattern p;
    with_spots = new image(make_pattern(p));
    // Changed after the first image is drawn: both patterns are the same apart from the number of
    // spots.
    p.max_spots = 0;
    without_spots = new image(make_pattern(p));
  }
  static void TearDownTestSuite() {
    delete with_spots;
    delete without_spots;
  }
  // Spots whose pixels stand 3.5 background sigmas above the background over
  // at least 5 pixels: what a box-statistics spot finder can pick up.
  static std::vector<blob> detectable_spots() {
    std::vector<char> marked(with_spots->pixels.size());
    for (std::size_t k = 0; k < marked.size(); ++k) {
      // Counting noise has a standard deviation of the square root of the count. The minimum of 1
      // keeps a pixel with no counts from having a threshold of zero. At a background of 80, sigma
      // is 8.9 and a pixel must exceed it by 31.3.
      const double sigma = std::sqrt(std::max(1, without_spots->pixels[k]));
      marked[k] = with_spots->pixels[k] - without_spots->pixels[k] > 3.5 * sigma;
    }
    std::vector<blob> blobs = find_blobs(*with_spots, marked);
    std::vector<blob> spots;
    for (const blob& b : blobs) {
      // Smaller groups are dropped here, so the counts in the tests refer to groups of at least 5
      // connected pixels.
      if (b.size >= 5) spots.push_back(b);
    }
    return spots;
  }
  static image* with_spots;
  static image* without_spots;
};
image* DefaultPattern::with_spots = nullptr;
image* DefaultPattern::without_spots = nullptr;

TEST_F(DefaultPattern, SpotsReachTheFadeResolutionAndNotMuchBeyond) {
  ASSERT_EQ(with_spots->nslow, 2048);
  ASSERT_EQ(with_spots->nfast, 2048);
  int inside = 0, near_fade = 0, beyond = 0;
  for (const blob& s : detectable_spots()) {
    const double d = resolution_at(s.radius);
    // A larger d means closer to the beam. Spots with 2.5 < d < 2.8 are counted in both inside and
    // near_fade; those between 2.375 and 2.5 fall into no counter, which leaves the fade limit
    // some tolerance.
    if (d > 2.5) ++inside;
    if (d > 2.5 && d < 2.8) ++near_fade;
    if (d < 2.5 * 0.95) ++beyond;
  }
  EXPECT_GE(inside, 250);
  EXPECT_LE(inside, 1000);
  EXPECT_GE(near_fade, 25);  // spots thin out toward the fade resolution
  // Allows 2% of the inner spots, rounded down: with 250 inside, at most 5 may lie beyond.
  EXPECT_LE(beyond, inside / 50);
}

TEST_F(DefaultPattern, BackgroundFallsOutwardAndTheBeamstopShades) {
  // Radii 60 to 80 lie clear of the beamstop disc yet close enough to the beam to show the full
  // background level.
  const double near = annulus_mean(*without_spots, 60, 80);
  const double far = annulus_mean(*without_spots, 950, 1000);
  EXPECT_NEAR(near, 80.0, 4.0);
  EXPECT_LT(far, 0.8 * near);
  // A lower limit as well: the background should fall off outward, but not below 32 counts.
  EXPECT_GT(far, 0.4 * 80.0);
  EXPECT_LT(annulus_mean(*without_spots, 0, 20), 6.0);  // behind the beamstop disc
  EXPECT_GT(annulus_mean(*without_spots, 35, 40), 50.0);

  // The shadow (a few counts against some 80) pins the beam to pixel
  // (1024, 1024): the disc of radius 25 spans 999 to 1049 across it, and
  // the arm runs from the beam to the last row.
  const auto value = [](int i, int j) { return without_spots->pixels[i * 2048 + j]; };
  // The two thresholds leave a gap from 20 to 30, in which a pixel is neither shaded nor lit; a
  // half-shaded edge would therefore fail the checks instead of passing by chance.
  const auto shaded = [&](int i, int j) { return value(i, j) < 20; };
  const auto lit = [&](int i, int j) { return value(i, j) > 30; };
  EXPECT_TRUE(lit(1024, 998) && shaded(1024, 999) && shaded(1024, 1049) && lit(1024, 1050));
  EXPECT_TRUE(lit(998, 1024) && shaded(999, 1024));
  // Row 2047 is the last one, so the arm reaches the edge. Sixteen columns beside it the
  // background is lit again, which limits the arm's width.
  EXPECT_TRUE(shaded(1500, 1024) && shaded(2047, 1024) && lit(1500, 1040));
}

// --background sets the level at the beam; the low-count frame of a
// photon-counting detector holds mostly 0 to 5 counts, spots included.
TEST(PatternFeatures, BackgroundLevelAndLowCountFrame) {
  pattern low;
  low.max_spots = 0;
  low.background = 40.0;
  // Same annulus as in the default pattern's test; the allowed deviation is smaller because the
  // level is half as high.
  EXPECT_NEAR(annulus_mean(make_pattern(low), 60, 80), 40.0, 2.5);

  pattern counting;
  // Modifies the pattern in place, and spots stay enabled so that the maximum below can show them.
  diffgen::make_low_count(counting);
  const image frame = make_pattern(counting);
  const auto small = std::count_if(frame.pixels.begin(), frame.pixels.end(),
                                   [](std::int32_t v) { return v >= 0 && v <= 5; });
  EXPECT_GT(static_cast<double>(small), 0.95 * static_cast<double>(frame.pixels.size()));
  // A frame of background alone would pass the 95% check, so a value above 50 is required to prove
  // that spots were drawn.
  EXPECT_GT(*std::max_element(frame.pixels.begin(), frame.pixels.end()), 50);  // spots remain
}

TEST(PatternFeatures, IceRingRaisesItsAnnulusAtItsResolution) {
  pattern p;
  p.max_spots = 0;
  p.ice_rings = {3.669};
  const image img = make_pattern(p);
  // θ = asin(1 / 7.338) = 7.833°, tan 2θ = 0.28043: 42.06 mm, 420.6 pixels.
  const double ring = 420.6;
  // Compares a 4-pixel band centred on the ring with bands 10 to 14 pixels to either side. The
  // side bands measure the background and must agree with each other within one sigma.
  const double on_ring = annulus_mean(img, ring - 2, ring + 2);
  const double inside = annulus_mean(img, ring - 14, ring - 10);
  const double outside = annulus_mean(img, ring + 10, ring + 14);
  const double sigma = std::sqrt(outside);
  EXPECT_GT(on_ring - outside, 3.0 * sigma);
  EXPECT_LT(std::fabs(inside - outside), 1.0 * sigma);  // the background is smooth there
  // Between 6 and 10 pixels from the centre line the ring must have faded into the background,
  // which limits its width.
  EXPECT_LT(annulus_mean(img, ring + 6, ring + 10) - outside, 0.5 * sigma);

  // A 4-pixel annulus with the ring's centre line on its edge (the worst
  // placement for a ring search), sampled at every third pixel: at least 45 %
  // above the background mean and 20 % above 1.5 background sigmas.
  long count = 0, above_mean = 0, above_1_5 = 0;
  for (int i = 0; i < img.nslow; i += 3) {
    for (int j = 0; j < img.nfast; j += 3) {
      const double r = radius_of(i, j);
      if (r < ring || r >= ring + 4) continue;
      const double v = img.pixels[static_cast<std::size_t>(i) * img.nfast + j];
      ++count;
      // The comparison yields 0 or 1, so this counts the pixels above the mean without a branch.
      above_mean += v > outside;
      above_1_5 += v > outside + 1.5 * sigma;
    }
  }
  // Integer arithmetic, with the product taken before the division so that the percentage is not
  // truncated to zero.
  EXPECT_GT(above_mean, count * 45 / 100);
  EXPECT_GT(above_1_5, count * 20 / 100);
}

TEST(PatternFeatures, SaturatedSpotsAndHotPixelsReachOverload) {
  pattern p;
  p.nslow = p.nfast = 1024;
  p.overload = 30000;
  p.saturated_spots = 5;
  p.hot_pixels = 7;
  const image img = make_pattern(p);
  // One flag per pixel, set where the value equals the overload; find_blobs then groups the
  // flagged pixels into patches.
  std::vector<char> at_overload(img.pixels.size());
  for (std::size_t k = 0; k < img.pixels.size(); ++k) {
    ASSERT_LE(img.pixels[k], 30000);
    at_overload[k] = img.pixels[k] == 30000;
  }
  int patches = 0, singles = 0;
  for (const blob& b : find_blobs(img, at_overload)) {
    // A saturated spot must form a flat top of at least 4 pixels and a hot pixel must stand alone.
    // Groups of 2 or 3 fall into neither count, so hot pixels that touched, even diagonally, would
    // make the totals below fail.
    if (b.size >= 4) ++patches;
    if (b.size == 1) ++singles;
  }
  EXPECT_EQ(patches, 5);
  EXPECT_EQ(singles, 7);

  p.saturated_spots = p.hot_pixels = 0;
  const image plain = make_pattern(p);
  // With both features off nothing reaches 30000, so the patches and single pixels counted above
  // come from them and not from ordinary spots.
  EXPECT_EQ(std::count(plain.pixels.begin(), plain.pixels.end(), 30000), 0);
}

// ------------------------------------------------------------- command line

int run_gen(const std::string& args) {
  // The program path is quoted against blanks, but args goes to the shell as it is, so callers
  // quote their own paths. The output is discarded and just the exit code is judged.
  const std::string command = std::string("'") + TAVRIK_GEN_BIN + "' " + args + " >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not an exit code. A failed start or an end other than a
  // normal exit becomes -1, which matches none of the expected codes.
  return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(GeneratorCommand, WritesTheRequestedLayoutAndRejectsBadArguments) {
  temp_dir dir;
  const std::string out = dir.file("g.img");
  // Combines many options in one run. The file must equal an image built through the library with
  // the same settings, so both the parsing of the options and their effect are checked.
  ASSERT_EQ(run_gen("--slow 64 --fast 80 --type signed_char --big-endian --seed 3 "
                    "--ice-default --saturated 1 --hot 2 --low-count --background 0 -o '" +
                    out + "'"),
            0);
  const std::string file = read_file(out);
  // signed_char stores one byte per pixel, so the data is exactly 64 * 80 bytes after the header.
  ASSERT_EQ(file.size(), 512u + 64u * 80u);
  const std::string header = file.substr(0, 512);
  EXPECT_NE(header.find("\nBYTE_ORDER=big_endian;\nTYPE=signed_char;\nSIZE1=80;\nSIZE2=64;\n"),
            std::string::npos);
  pattern p;
  p.nslow = 64;
  p.nfast = 80;
  p.seed = 3;
  p.ice_rings = {3.669};
  p.saturated_spots = 1;
  p.hot_pixels = 2;
  // Comes before the background is set, in the order of --low-count and --background on the
  // command line; reversed, the preset could replace the 0.
  diffgen::make_low_count(p);
  p.background = 0.0;  // a later --background sets the level
  const image img = make_pattern(p);
  for (std::size_t k = 0; k < img.pixels.size(); ++k) {
    // The writer clamps to what a signed byte holds, so larger pixels are expected as 127. The
    // cast makes the byte signed on platforms where char is not.
    ASSERT_EQ(static_cast<signed char>(file[512 + k]), std::min(img.pixels[k], 127)) << k;
  }

  EXPECT_EQ(run_gen("--help"), 0);
  // Covers a missing output file, zero, negative, non-numeric and not-a-number values, unknown
  // options and types, and an option without its value. All must end with exit code 2, which tells
  // a usage error from a crash.
  const std::vector<std::string> bad = {
      "--size 64",  // no output file
      "--size 0 -o '" + out + "'", "--size abc -o x", "--bogus -o x", "--type float -o x",
      "--format tiff -o x", "--distance -5 -o x", "--background -1 -o x",
      "--background nan -o x", "--size"};
  for (const std::string& args : bad) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run_gen(args), 2);
  }
}

}  // namespace

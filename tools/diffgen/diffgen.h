#ifndef TOOLS_DIFFGEN_DIFFGEN_H_
#define TOOLS_DIFFGEN_DIFFGEN_H_

// Synthetic diffraction images for tests, benchmarks and the example: a
// radially falling Poisson background, a beamstop shadow, Bragg spots from a
// crystal lattice fading beyond a chosen resolution, optional ice rings,
// saturated spots and hot pixels. Deterministic for a given seed.

#include <cstdint>
#include <string>
#include <vector>

namespace diffgen {

// The d-spacings of hexagonal ice, Å.
extern const std::vector<double> ice_spacings;

struct pattern {
  int nslow = 2048;            // rows: size[0], the analysis x
  int nfast = 2048;            // pixels per row: size[1], the analysis y
  std::uint32_t seed = 1;
  double pixel_size = 0.1;     // mm
  double distance = 150.0;     // mm
  double wavelength = 1.0;     // Å
  double beam_x = -1.0;        // mm along the slow index; negative: the centre
  double beam_y = -1.0;        // mm along the fast index; negative: the centre
  double osc_start = 0.0;      // degrees
  double osc_range = 1.0;      // degrees
  double background = 80.0;    // mean background counts near the beam
  int beamstop_radius = 25;    // pixels; 0 for none
  double cell = 60.0;          // cubic cell edge, Å
  double fade_resolution = 2.5;  // Å; spots fade beyond this
  double spot_peak = 3000.0;   // peak counts of a strong spot near the beam
  double spot_sigma = 1.1;     // spot width, pixels
  int max_spots = 1000;        // cap on the number of spots drawn
  std::vector<double> ice_rings;  // d-spacings of ice rings to draw, Å
  double ice_strength = 60.0;  // extra counts on an ice ring
  int saturated_spots = 0;     // spots drawn at the overload value
  int hot_pixels = 0;          // single pixels at the overload value
  int overload = 65535;
};

// Pixels in the image object's order: element i * nfast + j.
struct image {
  int nslow = 0;
  int nfast = 0;
  std::vector<std::int32_t> pixels;
};

// Draws the pattern.
image make_pattern(const pattern& p);

// Beam position in mm as the writers record it: the centre of the middle
// pixel when the pattern asks for the image centre (beam < 0), where
// make_pattern draws it.
double beam_mm(double beam, int extent, double pixel_size);

// Turns a pattern into a frame of a photon-counting detector: a background
// of about 1.5 counts at the beam, so that most pixels hold 0 to 5 counts,
// with spots and ice rings scaled down alike.
void make_low_count(pattern& p);

// SMV pixel layout for writing.
struct smv_layout {
  int bytes = 2;            // 1, 2 or 4
  bool big_endian = false;
  bool is_signed = false;   // "signed_..." type names for 1 and 2 bytes
};

// Writes an SMV file with the pattern's geometry tags. false on an I/O error.
bool write_smv(const std::string& path, const image& img, const pattern& geometry,
               const smv_layout& layout);

// CCP4 "pack" (first version) of size x size pixels, values taken modulo
// 65536: the exact inverse of the reader's decoder.
std::vector<std::uint8_t> ccp4_pack(const std::vector<std::int32_t>& pixels, int size);

// MAR345: square images only (nslow == nfast); values above 65535 go to
// overflow records. swap_bytes writes the words in the other byte order.
bool write_mar345(const std::string& path, const image& img, const pattern& geometry,
                  bool swap_bytes);

// MAR300: nslow and nfast from 1200, 1600, 1800, 2000, 2300, 2400, 3000, 3450;
// reals as IEEE or VAX F-floating; values above 65535 go to overflow records.
bool write_mar300(const std::string& path, const image& img, const pattern& geometry,
                  bool swap_bytes, bool vax_reals);

// CBF pixel layout for writing: element type and byte order.
struct cbf_layout {
  int bytes = 4;            // 4 or 2
  bool is_signed = true;
  bool big_endian = false;
};

// x-CBF_BYTE_OFFSET compression of `values`: the exact inverse of the
// reader's decoder, every escape width as a delta needs it.
std::vector<std::uint8_t> byte_offset_pack(const std::vector<std::int32_t>& values,
                                           bool big_endian);

// Writes a CBF file with a Pilatus-style header carrying the pattern's
// geometry (its overload as Count_cutoff); values are clamped to the
// element type's range (unsigned 32-bit to int). false on an I/O error.
bool write_cbf(const std::string& path, const image& img, const pattern& geometry,
               const cbf_layout& layout);

// Pilatus modules: 487 x 195 pixels (fast x slow), separated by gaps of 7
// pixels along the fast axis and 17 along the slow one.
constexpr int module_fast = 487;
constexpr int module_slow = 195;
constexpr int gap_fast = 7;
constexpr int gap_slow = 17;
constexpr std::int32_t gap_value = -1;
constexpr std::int32_t bad_value = -2;

// Sets every module-gap pixel to gap_value, modules starting at pixel (0, 0).
void lay_module_gaps(image& img);
// Sets `count` pixels outside the gaps, chosen from `seed`, to bad_value.
void lay_bad_pixels(image& img, int count, std::uint32_t seed);

// Eiger2 module layout: sensor pixels per module and the gaps between modules.
constexpr int eiger2_module_fast = 1028;
constexpr int eiger2_module_slow = 512;
constexpr int eiger2_gap_fast = 12;
constexpr int eiger2_gap_slow = 38;

// An NXmx stack: a master file and data files named after its stem
// ("x_master.h5" -> "x_data_000001.h5", ...).
struct nxmx_layout {
  int frames = 1;
  int frames_per_file = 1000;
  int bytes = 2;                        // stored pixel width: 2 or 4 (unsigned)
  bool module_gaps = false;             // Eiger2 gaps, masked and at the largest value
  std::string compression = "bslz4";    // bslz4, lz4, deflate or none
};

// The pattern of frame `index` (0-based) of a stack starting with `first`:
// seed first.seed + index, rotation from first.osc_start + index * osc_range.
// The SMV image of that pattern holds the same pixels as the frame.
pattern frame_pattern(const pattern& first, int index);

// Writes the master and its data files; false with `error` set on failure.
bool write_nxmx(const std::string& master_path, const pattern& first, const nxmx_layout& layout,
                std::string& error);

}  // namespace diffgen

#endif  // TOOLS_DIFFGEN_DIFFGEN_H_

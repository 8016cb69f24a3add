// tavrik-gen: writes one synthetic diffraction image as an SMV, MAR345,
// MAR300 or CBF file, or a stack of them as NXmx (HDF5) files.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "diffgen/diffgen.h"

namespace {

// Turns the command line into a pattern and per-format layouts, then hands them to one writer.
// Options take effect from left to right as they are read, and the first bad one ends the run
// before anything is drawn or written. The parse helpers share one contract: they return false and
// leave their output untouched unless the whole text is acceptable. For nxmx the pattern itself
// goes to the writer, which reports its own error text; the other formats draw a single image
// here, overlay gaps and bad pixels, and then write it.
const char usage[] =
    "usage: tavrik-gen [options] -o FILE\n"
    "  --size N              square image of N x N pixels (default 2048)\n"
    "  --slow N, --fast N    rows and pixels per row\n"
    "  --seed N              random seed (default 1)\n"
    "  --resolution D        spots fade beyond D angstrom (default 2.5)\n"
    "  --ice D               add an ice ring at D angstrom (repeatable)\n"
    "  --ice-default         add the ice ring at 3.669 angstrom\n"
    "  --spots N             at most N spots (default 1000)\n"
    "  --saturated N         N spots drawn at the overload value\n"
    "  --hot N               N single pixels at the overload value\n"
    "  --background COUNTS   mean background at the beam, falling outward (default 80)\n"
    "  --low-count           photon-counting frame: most pixels 0 to 5 counts, weaker\n"
    "                        spots and rings (a later --background still sets the level)\n"
    "  --pixel-size MM       pixel size (default 0.1)\n"
    "  --distance MM         crystal to detector distance (default 150)\n"
    "  --wavelength A        wavelength (default 1.0)\n"
    "  --beam-x MM           beam centre along the slow index (default: centre)\n"
    "  --beam-y MM           beam centre along the fast index (default: centre)\n"
    "  --format F            smv (default), mar345, mar300, cbf or nxmx (FILE is the master)\n"
    "  --osc-start DEG       rotation at the start of the (first) image (default 0)\n"
    "  --osc-range DEG       rotation per image (default 1)\n"
    "  --frames N            nxmx: N frames; frame k has seed + k - 1 and starts at\n"
    "                        osc-start + (k - 1) x osc-range (default 1)\n"
    "  --frames-per-file N   nxmx: frames per data file (default 1000)\n"
    "  --bit-depth B         nxmx: 16 (default) or 32-bit unsigned pixels\n"
    "  --compression C       nxmx: bslz4 (default), lz4, deflate or none\n"
    "  --type T              SMV pixel type: unsigned_short (default), signed_short,\n"
    "                        unsigned_char, signed_char, unsigned_long, signed_long;\n"
    "                        CBF element type: signed_long (default), unsigned_long,\n"
    "                        signed_short, unsigned_short\n"
    "  --big-endian          SMV pixels or CBF data in big-endian byte order\n"
    "  --modules             Pilatus module gaps (487 x 195 modules, gaps of 7 and 17\n"
    "                        pixels) over the pattern, gap pixels -1; nxmx: Eiger2\n"
    "                        gaps (1028 x 512, 12 and 38), masked, largest value\n"
    "  --bad-pixels N        N bad pixels (-2) on the modules\n"
    "  --swap                MAR words in the other byte order\n"
    "  --vax                 MAR300 reals as VAX F-floating\n"
    "  -o FILE               output file\n"
    "  --help                print this text\n";

// Returns the exit status 2 so that main can report and leave in one statement, `return
// fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "tavrik-gen: %s\n", message.c_str());
  return 2;
}

// Both bounds are inclusive. Text with no digits or with trailing characters, such as "12x", is
// refused because `end` must have moved and must stand on the terminator.
bool parse_int(const char* text, int lo, int hi, int& value) {
  char* end = nullptr;
  // strtol signals overflow through errno and never clears it, so a stale value would reject good
  // input. The check matters where long has 32 bits: an overflowing seed is clamped to 2147483647,
  // which the range test alone would accept.
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || parsed < lo || parsed > hi) return false;
  value = static_cast<int>(parsed);
  return true;
}

// A finite number from 0 to 1e9.
bool parse_non_negative(const char* text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  // The negated comparison also rejects NaN, for which `parsed < 0.0` would be false; infinity
  // fails the upper limit.
  if (end == text || *end != '\0' || !(parsed >= 0.0) || parsed > 1e9) return false;
  value = parsed;
  return true;
}

bool parse_positive(const char* text, double& value) {
  // Parsing into a local keeps `value` unchanged when the text is a valid 0, which only the second
  // test refuses.
  double parsed = 0.0;
  if (!parse_non_negative(text, parsed) || !(parsed > 0.0)) return false;
  value = parsed;
  return true;
}

// Accepts either sign, from -1e9 to 1e9, as rotation angles may be negative. NaN makes the inner
// comparison false and is refused with the infinities.
bool parse_finite(const char* text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(std::fabs(parsed) <= 1e9)) return false;
  value = parsed;
  return true;
}

// The match is exact and case-sensitive. Only width and signedness are set, so --big-endian may
// stand before or after --type.
bool parse_type(const std::string& name, diffgen::smv_layout& layout) {
  struct row { const char* name; int bytes; bool is_signed; };
  static const row types[] = {
      {"unsigned_char", 1, false}, {"signed_char", 1, true},  {"unsigned_short", 2, false},
      {"signed_short", 2, true},   {"unsigned_long", 4, false}, {"signed_long", 4, true},
  };
  for (const row& t : types) {
    if (name == t.name) {
      layout.bytes = t.bytes;
      layout.is_signed = t.is_signed;
      return true;
    }
  }
  return false;
}

// CBF elements from the --type choice; signed 32-bit unless one was given.
diffgen::cbf_layout cbf_layout_of(const diffgen::smv_layout& smv, bool type_given) {
  diffgen::cbf_layout cbf;
  cbf.big_endian = smv.big_endian;
  // The SMV default is unsigned 16-bit, so copying it without this test would turn a plain
  // `--format cbf` into unsigned 16-bit instead of signed 32-bit.
  if (type_given) {
    cbf.bytes = smv.bytes;
    cbf.is_signed = smv.is_signed;
  }
  return cbf;
}

}  // namespace

int main(int argc, char** argv) {
  diffgen::pattern p;
  diffgen::smv_layout layout;
  std::string format = "smv";
  std::string output;
  bool swap_bytes = false;
  bool vax_reals = false;
  bool module_gaps = false;
  bool type_given = false;
  int bad_pixels = 0;
  diffgen::nxmx_layout stack;
  // The largest square image has 16384 x 16384 = 268435456 pixels, a count that still fits a
  // 32-bit int.
  constexpr int max_extent = 16384;
  constexpr int max_count = 1000000;

  for (int a = 1; a < argc; ++a) {
    const std::string option = argv[a];
    if (option == "--help" || option == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (option == "--big-endian") { layout.big_endian = true; continue; }
    if (option == "--swap") { swap_bytes = true; continue; }
    if (option == "--vax") { vax_reals = true; continue; }
    if (option == "--ice-default") { p.ice_rings.push_back(3.669); continue; }
    if (option == "--modules") { module_gaps = true; continue; }
    // Changes the pattern as it stands at this point, so its position among the other options
    // matters.
    if (option == "--low-count") { diffgen::make_low_count(p); continue; }

    // Each option that takes a value must be listed here and also have a branch below. One that is
    // only listed would reach the final else and have its value taken as the output path.
    static const char* const value_options[] = {
        "--size", "--slow", "--fast", "--seed", "--resolution", "--ice", "--spots", "--saturated",
        "--hot", "--background", "--pixel-size", "--distance", "--wavelength", "--beam-x",
        "--beam-y", "--format", "--type", "--bad-pixels", "-o", "--osc-start", "--osc-range",
        "--frames", "--frames-per-file", "--bit-depth", "--compression"};
    if (std::find(std::begin(value_options), std::end(value_options), option) ==
        std::end(value_options)) {
      return fail("unknown option " + option + " (see --help)");
    }
    if (a + 1 >= argc) return fail("missing value after " + option);
    // The next argument is taken as it is, even with a leading minus, which lets `--osc-start -30`
    // work.
    const char* value = argv[++a];
    bool ok = true;
    int seed = 0;
    double ice = 0.0;
    if (option == "--size") {
      ok = parse_int(value, 1, max_extent, p.nslow);
      // Order matters: `--size 1000 --fast 500` gives 1000 rows of 500 pixels, while the reverse
      // order gives 1000 x 1000.
      p.nfast = p.nslow;
    } else if (option == "--slow") {
      ok = parse_int(value, 1, max_extent, p.nslow);
    } else if (option == "--fast") {
      ok = parse_int(value, 1, max_extent, p.nfast);
    } else if (option == "--seed") {
      ok = parse_int(value, 0, 2147483647, seed);
      p.seed = static_cast<std::uint32_t>(seed);
    } else if (option == "--resolution") {
      ok = parse_positive(value, p.fade_resolution);
    } else if (option == "--ice") {
      ok = parse_positive(value, ice);
      // Rings accumulate over repeated options. A failed parse pushes 0 here, but the check after
      // the chain ends the run before it is used.
      p.ice_rings.push_back(ice);
    } else if (option == "--spots") {
      ok = parse_int(value, 0, max_count, p.max_spots);
    } else if (option == "--saturated") {
      ok = parse_int(value, 0, max_count, p.saturated_spots);
    } else if (option == "--hot") {
      ok = parse_int(value, 0, max_count, p.hot_pixels);
    } else if (option == "--background") {
      ok = parse_non_negative(value, p.background);  // 0: spots on the shadow alone
    } else if (option == "--pixel-size") {
      ok = parse_positive(value, p.pixel_size);
    } else if (option == "--distance") {
      ok = parse_positive(value, p.distance);
    } else if (option == "--wavelength") {
      ok = parse_positive(value, p.wavelength);
    } else if (option == "--beam-x") {
      // Zero and negative values are refused; a negative beam in the pattern means the image
      // centre, which is what leaving the option out gives.
      ok = parse_positive(value, p.beam_x);
    } else if (option == "--beam-y") {
      ok = parse_positive(value, p.beam_y);
    } else if (option == "--format") {
      format = value;
      ok = format == "smv" || format == "mar345" || format == "mar300" || format == "cbf" ||
           format == "nxmx";
    } else if (option == "--osc-start") {
      ok = parse_finite(value, p.osc_start);
    } else if (option == "--osc-range") {
      ok = parse_finite(value, p.osc_range);
    } else if (option == "--frames") {
      ok = parse_int(value, 1, max_count, stack.frames);
    } else if (option == "--frames-per-file") {
      ok = parse_int(value, 1, max_count, stack.frames_per_file);
    } else if (option == "--bit-depth") {
      int bits = 0;
      // The range alone would let 24 through, so the two widths are tested as well; they become 2
      // or 4 bytes.
      ok = parse_int(value, 16, 32, bits) && (bits == 16 || bits == 32);
      stack.bytes = bits / 8;
    } else if (option == "--compression") {
      stack.compression = value;
      ok = stack.compression == "bslz4" || stack.compression == "lz4" ||
           stack.compression == "deflate" || stack.compression == "none";
    } else if (option == "--type") {
      ok = parse_type(value, layout);
      type_given = true;
    } else if (option == "--bad-pixels") {
      ok = parse_int(value, 0, max_count, bad_pixels);
    } else {
      output = value;  // -o
    }
    // The one place where a failed branch is acted on, so the branches above may store values
    // before `ok` is checked.
    if (!ok) return fail("bad value for " + option + ": " + value);
  }
  if (output.empty()) return fail("no output file given (-o FILE)");

  if (format == "nxmx") {
    std::string error;
    // Gaps travel in the layout because the stack writer uses Eiger2 modules, unlike the Pilatus
    // ones laid below.
    stack.module_gaps = module_gaps;
    if (!diffgen::write_nxmx(output, p, stack, error)) return fail(error);
    return 0;
  }
  diffgen::image img = diffgen::make_pattern(p);
  // Gaps go first: lay_bad_pixels skips negative pixels, so bad ones land on modules only. In the
  // reverse order gaps would overwrite some of them and fewer than asked would remain.
  if (module_gaps) diffgen::lay_module_gaps(img);
  if (bad_pixels > 0) diffgen::lay_bad_pixels(img, bad_pixels, p.seed);
  bool written = false;
  if (format == "cbf") {
    if (layout.bytes == 1) return fail("CBF elements are 16 or 32 bits wide");
    written = diffgen::write_cbf(output, img, p, cbf_layout_of(layout, type_given));
  } else if (format == "mar345") {
    written = diffgen::write_mar345(output, img, p, swap_bytes);
  } else if (format == "mar300") {
    written = diffgen::write_mar300(output, img, p, swap_bytes, vax_reals);
  } else {
    written = diffgen::write_smv(output, img, p, layout);
  }
  // The writers return the same false for an I/O error and for an image they refuse, such as a
  // non-square one for mar345 or the default 2048 x 2048 for mar300, whose size list lacks 2048.
  if (!written) return fail("cannot write " + format + " file " + output);
  return 0;
}

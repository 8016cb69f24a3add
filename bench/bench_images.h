#ifndef BENCH_BENCH_IMAGES_H_
#define BENCH_BENCH_IMAGES_H_

// Generator images shared by the benchmarks, made once per size outside the
// timed loops: pixels in memory, the same pixels as SMV and MAR345 files, and
// a fully analysed object for the report benchmarks.

#include <string>

#include "diffgen/diffgen.h"
#include "vazevedi/diffimage.h"

// The standard frame: about 1000 spots, an ice ring and some saturated spots
// on size x size pixels. The low-background frame has 40 counts at the beam
// and weak diffraction to 4.5 A (400 spots); the low-count frame is a
// photon-counting frame of mostly 0 to 5 counts. bench/compare.sh draws the
// same three.
enum class bench_frame { standard = 0, low_background = 1, low_count = 2 };
diffgen::pattern bench_pattern(int size, bench_frame frame = bench_frame::standard);
const diffgen::image& bench_image(int size, bench_frame frame = bench_frame::standard);

// Files in a temporary directory that lives until the program ends.
const std::string& bench_smv_file(int size);
const std::string& bench_mar345_file(int size);
std::string bench_output_file(const std::string& name);

// Header and pixels set, nothing analysed yet.
void load_bench_image(Kelvo::diffimage& analysis, int size,
                      bench_frame frame = bench_frame::standard);
// The object after process(), for the report benchmarks.
const Kelvo::diffimage& analysed_bench_image(int size);

#endif  // BENCH_BENCH_IMAGES_H_

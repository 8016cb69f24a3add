#ifndef BENCH_BENCH_IMAGES_H_
#define BENCH_BENCH_IMAGES_H_

// Generator images shared by the benchmarks, made once per size outside the
// timed loops: pixels in memory, the same pixels as SMV and MAR345 files, and
// a fully analysed object for the report benchmarks.

#include <string>

#include "diffgen/diffgen.h"
#include "vazevedi/diffimage.h"

// About 1000 spots, an ice ring and some saturated spots on size x size pixels.
diffgen::pattern bench_pattern(int size);
const diffgen::image& bench_image(int size);

// Files in a temporary directory that lives until the program ends.
const std::string& bench_smv_file(int size);
const std::string& bench_mar345_file(int size);
std::string bench_output_file(const std::string& name);

// Header and pixels set, nothing analysed yet.
void load_bench_image(Kelvo::diffimage& analysis, int size);
// The object after process(), for the report benchmarks.
const Kelvo::diffimage& analysed_bench_image(int size);

#endif  // BENCH_BENCH_IMAGES_H_

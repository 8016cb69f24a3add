// Reading image files: SMV and MAR345 (CCP4 packed pixels) into the image object.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_images.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"

namespace {

// Times one reader on one cached file. The callers pick the reader and get the file name first, so
// writing the file stays outside the loop. Each iteration creates, fills and releases its own
// image object, so allocation and release are part of the measured time.
void read_file(benchmark::State& state, const std::string& file, int (*reader)(img_object*, const char*)) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const img_ptr img = make_img();
    if (reader(img.get(), file.c_str()) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(img->image);
  }
  // One iteration at 2048 counts 4,194,304 items, which makes the reported rate pixels per second.
  state.SetItemsProcessed(state.iterations() * size * size);
}

void BM_smv_read(benchmark::State& state) {
  read_file(state, bench_smv_file(static_cast<int>(state.range(0))), img_read_smv);
}

// The dispatch tries the two image-plate readers first.
void BM_img_read_smv_file(benchmark::State& state) {
  read_file(state, bench_smv_file(static_cast<int>(state.range(0))), img_read);
}

void BM_mar345_decode(benchmark::State& state) {
  read_file(state, bench_mar345_file(static_cast<int>(state.range(0))), img_read_mar345);
}

}  // namespace

BENCHMARK(BM_smv_read)->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_img_read_smv_file)->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mar345_decode)->Arg(2048)->Arg(3072)->Arg(3450)->Unit(benchmark::kMillisecond);

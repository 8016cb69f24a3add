// The analysis stages one by one on a loaded image. Each stage runs on what
// the earlier ones left; its own results are reset outside the timed part.

#include <benchmark/benchmark.h>

#include <list>
#include <vector>

#include "bench_images.h"
#include "vazevedi/diffimage.h"

namespace {

int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void count_pixels(benchmark::State& state) {
  const int size = size_of(state);
  state.SetItemsProcessed(state.iterations() * size * size);
}

void BM_set_imagedata(benchmark::State& state) {
  Kelvo::diffimage analysis;
  const diffgen::image& img = bench_image(size_of(state));
  load_bench_image(analysis, size_of(state));
  for (auto _ : state) {
    analysis.set_imagedata(img.pixels.data(), img.nslow, img.nfast);
    benchmark::DoNotOptimize(analysis.underload);
  }
  count_pixels(state);
}

void BM_pxlclassify(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state));
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& row : analysis.signalheight) std::fill(row.begin(), row.end(), 0.0);
    state.ResumeTiming();
    analysis.pxlclassify();
  }
  count_pixels(state);
}

void BM_search_icerings(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state));
  analysis.pxlclassify();
  for (auto _ : state) {
    analysis.icerings.clear();
    analysis.search_icerings();
  }
  count_pixels(state);
}

void BM_search_maximas(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state));
  analysis.pxlclassify();
  analysis.search_icerings();
  for (auto _ : state) {
    state.PauseTiming();
    analysis.maximas.clear();
    state.ResumeTiming();
    analysis.search_maximas();
  }
  count_pixels(state);
}

void BM_search_spots(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state));
  analysis.pxlclassify();
  analysis.search_icerings();
  analysis.search_maximas();
  for (auto _ : state) {
    state.PauseTiming();
    analysis.spots.clear();
    state.ResumeTiming();
    analysis.search_spots();
  }
  count_pixels(state);
}

void BM_search_overloadpatches(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state));
  analysis.pxlclassify();
  analysis.search_icerings();
  analysis.search_maximas();
  analysis.search_spots();
  const std::list<Kelvo::point> maximas = analysis.maximas;
  for (auto _ : state) {
    state.PauseTiming();
    analysis.maximas = maximas;  // the search removes the maxima that seed patches
    analysis.overloadpatches.clear();
    state.ResumeTiming();
    analysis.search_overloadpatches();
  }
  count_pixels(state);
}

void BM_imgresolution(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state));
  analysis.pxlclassify();
  analysis.search_icerings();
  analysis.search_maximas();
  analysis.search_spots();
  analysis.search_overloadpatches();
  for (auto _ : state) {
    analysis.imgresolution();
    benchmark::DoNotOptimize(analysis.resol_limit1);
  }
  count_pixels(state);
}

// set_imagedata and process together: the whole analysis of one image.
void BM_whole_analysis(benchmark::State& state) {
  Kelvo::diffimage analysis;
  for (auto _ : state) {
    load_bench_image(analysis, size_of(state));
    analysis.process();
  }
  count_pixels(state);
}

}  // namespace

#define TAVRIK_SIZES ->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_set_imagedata) TAVRIK_SIZES;
BENCHMARK(BM_pxlclassify) TAVRIK_SIZES;
BENCHMARK(BM_search_icerings) TAVRIK_SIZES;
BENCHMARK(BM_search_maximas) TAVRIK_SIZES;
BENCHMARK(BM_search_spots) TAVRIK_SIZES;
BENCHMARK(BM_search_overloadpatches) TAVRIK_SIZES;
BENCHMARK(BM_imgresolution) TAVRIK_SIZES;
BENCHMARK(BM_whole_analysis) TAVRIK_SIZES;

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

// The analysis stages in their fixed order.
enum class stage { classify, icerings, maximas, spots, patches, resolution };

// Loads the bench image and runs every stage that comes before `next`.
void analyse_up_to(Kelvo::diffimage& analysis, const benchmark::State& state, stage next) {
  load_bench_image(analysis, size_of(state));
  if (next > stage::classify) analysis.pxlclassify();
  if (next > stage::icerings) analysis.search_icerings();
  if (next > stage::maximas) analysis.search_maximas();
  if (next > stage::spots) analysis.search_spots();
  if (next > stage::patches) analysis.search_overloadpatches();
}

bench_frame frame_of(const benchmark::State& state) {
  return static_cast<bench_frame>(state.range(1));
}

// The copy of the pixels and the underload estimate, whose selections take
// longer on frames of few distinct values.
void BM_set_imagedata(benchmark::State& state) {
  Kelvo::diffimage analysis;
  const diffgen::image& img = bench_image(size_of(state), frame_of(state));
  load_bench_image(analysis, size_of(state), frame_of(state));
  for (auto _ : state) {
    analysis.set_imagedata(img.pixels.data(), img.nslow, img.nfast);
    benchmark::DoNotOptimize(analysis.underload);
  }
  count_pixels(state);
}

void BM_pxlclassify(benchmark::State& state) {
  Kelvo::diffimage analysis;
  load_bench_image(analysis, size_of(state), frame_of(state));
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
  analyse_up_to(analysis, state, stage::icerings);
  for (auto _ : state) {
    analysis.icerings.clear();
    analysis.search_icerings();
  }
  count_pixels(state);
}

void BM_search_maximas(benchmark::State& state) {
  Kelvo::diffimage analysis;
  analyse_up_to(analysis, state, stage::maximas);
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
  analyse_up_to(analysis, state, stage::spots);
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
  analyse_up_to(analysis, state, stage::patches);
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
  analyse_up_to(analysis, state, stage::resolution);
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
    load_bench_image(analysis, size_of(state), frame_of(state));
    analysis.process();
  }
  count_pixels(state);
}

}  // namespace

#define TAVRIK_SIZES ->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond)
// Second argument: 0 standard, 1 low-background, 2 low-count frame.
#define TAVRIK_SIZES_AND_FRAMES \
  ->ArgsProduct({{2048, 3072}, {0, 1, 2}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_set_imagedata) TAVRIK_SIZES_AND_FRAMES;
BENCHMARK(BM_pxlclassify) TAVRIK_SIZES_AND_FRAMES;
BENCHMARK(BM_search_icerings) TAVRIK_SIZES;
BENCHMARK(BM_search_maximas) TAVRIK_SIZES;
BENCHMARK(BM_search_spots) TAVRIK_SIZES;
BENCHMARK(BM_search_overloadpatches) TAVRIK_SIZES;
BENCHMARK(BM_imgresolution) TAVRIK_SIZES;
BENCHMARK(BM_whole_analysis) TAVRIK_SIZES_AND_FRAMES;

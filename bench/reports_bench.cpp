// The reports and pictures of an analysed image: summary log, marked-point
// list, display window, JPEG and SMV renderings.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <list>
#include <streambuf>

#include "bench_images.h"
#include "products/pictures/display_window.h"
#include "products/pictures/jpeg_writer.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "products/pictures/markimage.h"
#include "products/pictures/smv_images.h"
#include "products/summary_log.h"
#include "cli/userdata.h"

namespace {

// Times the report and picture writers on a finished analysis, which is computed once per size,
// shared as const and fetched before the loops. Display windows and marks that a picture writer
// needs are also made before its loop, so only the writing is measured. Output goes to scratch
// files or /dev/null, and every benchmark ends by reporting its pixel count.
int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void count_pixels(benchmark::State& state) {
  const int size = size_of(state);
  // The product starts from the 64-bit iteration count, so it is not limited to the range of int.
  state.SetItemsProcessed(state.iterations() * size * size);
}

// Swallows standard output (the console lines of the writers) while alive.
class quiet_stdout {
 public:
  // Relies on sink_ being declared before old_: members are initialised in that order, so the
  // buffer exists when std::cout receives its address.
  quiet_stdout() : old_(std::cout.rdbuf(&sink_)) {}
  // Runs before sink_ is destroyed, so std::cout is never left pointing at a dead buffer.
  ~quiet_stdout() { std::cout.rdbuf(old_); }

 private:
  struct null_buffer : std::streambuf {
    // The buffer has no put area, so every character arrives here. Returning it signals success,
    // whereas the inherited version returns end-of-file, which would put std::cout in a failed
    // state.
    int overflow(int c) override { return c; }
  } sink_;
  std::streambuf* old_;
};

void BM_summarize(benchmark::State& state) {
  const Kelvo::diffimage& analysis = analysed_bench_image(size_of(state));
  // Covers the whole loop, so swapping the stream buffer is not timed. Only std::cout is
  // redirected.
  quiet_stdout quiet;
  for (auto _ : state) {
    // Settings and log are new in each iteration, so constructing them and opening /dev/null count
    // towards the time.
    userdata settings;
    std::ofstream log("/dev/null");
    summarize(analysis, settings, &log, "image_001.img");
  }
  count_pixels(state);
}

void BM_markimage(benchmark::State& state) {
  const Kelvo::diffimage& analysis = analysed_bench_image(size_of(state));
  for (auto _ : state) {
    // Starts empty each time, and freeing the marks is timed along with making them.
    std::list<Kelvo::point> marks;
    markimage(marks, analysis);
    benchmark::DoNotOptimize(marks.size());
  }
  count_pixels(state);
}

void BM_display_window_pixels(benchmark::State& state) {
  const Kelvo::diffimage& analysis = analysed_bench_image(size_of(state));
  for (auto _ : state) {
    const display_window window = window_of(analysis.pixelvalue, analysis.overload);
    // Keeps the compiler from dropping the window computation, whose result is otherwise unused.
    benchmark::DoNotOptimize(window.upper);
  }
  count_pixels(state);
}

void BM_display_window_signal(benchmark::State& state) {
  const Kelvo::diffimage& analysis = analysed_bench_image(size_of(state));
  for (auto _ : state) {
    const display_window window = window_of(analysis.signalheight, 100.0);
    benchmark::DoNotOptimize(window.upper);
  }
  count_pixels(state);
}

void BM_write_jpeg_pixels(benchmark::State& state) {
  const Kelvo::diffimage& analysis = analysed_bench_image(size_of(state));
  const display_window window = window_of(analysis.pixelvalue, analysis.overload);
  std::list<Kelvo::point> marks;
  markimage(marks, analysis);
  const std::string file = bench_output_file("pixels.jpg");
  for (auto _ : state) {
    write_jpeg(file, analysis.pixelvalue, window.lower, window.upper, 60.0, 1.25, marks);
  }
  count_pixels(state);
}

void BM_write_jpeg_signal(benchmark::State& state) {
  const Kelvo::diffimage& analysis = analysed_bench_image(size_of(state));
  const display_window window = window_of(analysis.signalheight, 100.0);
  const std::string file = bench_output_file("signal.jpg");
  for (auto _ : state) {
    // The empty list means this picture is written without marks, unlike the pixel picture.
    write_jpeg(file, analysis.signalheight, window.lower, window.upper, 60.0, 1.25,
               std::list<Kelvo::point>());
  }
  count_pixels(state);
}

// The SMV writer overwrites the image object's pixels, so one object read
// from the file serves every iteration.
template <typename T>
void write_smv_image(benchmark::State& state, const std::vector<std::vector<T>>& source,
                     bool direct, const std::string& name) {
  const int size = size_of(state);
  const Kelvo::diffimage& analysis = analysed_bench_image(size);
  std::list<Kelvo::point> marks;
  // Without direct the list stays empty, so the signal image is passed no marks.
  if (direct) markimage(marks, analysis);
  const img_ptr img = make_img();
  if (img_read(img.get(), bench_smv_file(size).c_str()) != 0) state.SkipWithError("read failed");
  const std::string file = bench_output_file(name);
  for (auto _ : state) write_smvimg(file, img.get(), source, marks, direct);
  count_pixels(state);
}

void BM_write_smvimg_marked(benchmark::State& state) {
  // Fetches the same cached object that write_smv_image looks up again, so pixels and marks come
  // from one analysis.
  write_smv_image(state, analysed_bench_image(size_of(state)).pixelvalue, true, "marked.img");
}

void BM_write_smvimg_signal(benchmark::State& state) {
  write_smv_image(state, analysed_bench_image(size_of(state)).signalheight, false, "signal.img");
}

}  // namespace

// Expands to calls chained onto the registration, so it must follow BENCHMARK directly, and the
// semicolon comes from the line using it.
#define TAVRIK_SIZES ->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_summarize) TAVRIK_SIZES;
BENCHMARK(BM_markimage) TAVRIK_SIZES;
BENCHMARK(BM_display_window_pixels) TAVRIK_SIZES;
BENCHMARK(BM_display_window_signal) TAVRIK_SIZES;
BENCHMARK(BM_write_jpeg_pixels) TAVRIK_SIZES;
BENCHMARK(BM_write_jpeg_signal) TAVRIK_SIZES;
BENCHMARK(BM_write_smvimg_marked) TAVRIK_SIZES;
BENCHMARK(BM_write_smvimg_signal) TAVRIK_SIZES;

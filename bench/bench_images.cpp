// Generator images for the benchmarks, each made once and cached by size.

#include "bench_images.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

namespace {

// Makes benchmark inputs on first request and keeps them in function-local static maps, so a later
// call with the same key returns the same object. Requests chain: an analysed object needs a
// loaded image, which needs generated pixels, which need a pattern. The file functions write those
// same pixels into one scratch directory, removed at normal exit. Returned references stay valid
// as sizes are added, since std::map never moves its elements.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrik_bench_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable buffer.
    const char* made = mkdtemp(pattern.data());
    path_ = made ? made : std::filesystem::temp_directory_path().string();
    // After a failed mkdtemp, path_ is the shared temporary directory itself, which remove_all
    // must not touch.
    owned_ = made != nullptr;
  }
  ~scratch_dir() {
    // With an error_code, remove_all reports file system errors there instead of throwing out of
    // the destructor, which would end the program.
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

scratch_dir& scratch() {
  static scratch_dir dir;
  return dir;
}

}  // namespace

// Called again wherever header values are needed, so equal arguments must give equal patterns, or
// headers would stop matching the cached pixels.
diffgen::pattern bench_pattern(int size, bench_frame frame) {
  diffgen::pattern p;
  p.nslow = size;
  p.nfast = size;
  p.seed = 7;
  // For example, 3072 pixels give 225.0: edge and distance both grow by 1.5, which keeps the
  // angle.
  p.distance = 150.0 * size / 2048.0;  // the same resolution at the edge for every size
  switch (frame) {
    case bench_frame::standard:
      p.fade_resolution = 2.2;
      p.max_spots = 1000;
      p.ice_rings = {3.669};
      p.saturated_spots = 5;
      p.hot_pixels = 3;
      break;
    case bench_frame::low_background:
      p.background = 40.0;
      p.fade_resolution = 4.5;
      p.max_spots = 400;
      break;
    case bench_frame::low_count:
      diffgen::make_low_count(p);
      break;
  }
  return p;
}

const diffgen::image& bench_image(int size, bench_frame frame) {
  static std::map<std::pair<int, bench_frame>, diffgen::image> images;
  const auto key = std::make_pair(size, frame);
  auto found = images.find(key);
  if (found == images.end()) {
    found = images.emplace(key, diffgen::make_pattern(bench_pattern(size, frame))).first;
  }
  return found->second;
}

const std::string& bench_smv_file(int size) {
  static std::map<int, std::string> files;
  auto found = files.find(size);
  if (found == files.end()) {
    const std::string name = scratch().file("smv_" + std::to_string(size) + ".img");
    if (!diffgen::write_smv(name, bench_image(size), bench_pattern(size), diffgen::smv_layout{})) {
      std::abort();
    }
    found = files.emplace(size, name).first;
  }
  return found->second;
}

const std::string& bench_mar345_file(int size) {
  static std::map<int, std::string> files;
  auto found = files.find(size);
  if (found == files.end()) {
    const std::string name = scratch().file("mar_" + std::to_string(size) + ".mar");
    if (!diffgen::write_mar345(name, bench_image(size), bench_pattern(size), false)) {
      std::abort();
    }
    found = files.emplace(size, name).first;
  }
  return found->second;
}

std::string bench_output_file(const std::string& name) { return scratch().file(name); }

void load_bench_image(Kelvo::diffimage& analysis, int size, bench_frame frame) {
  const diffgen::pattern p = bench_pattern(size, frame);
  const diffgen::image& img = bench_image(size, frame);
  // The beam centre the SMV writer puts in the header.
  const double centre_x = (p.nslow / 2 + 0.5) * p.pixel_size;
  const double centre_y = (p.nfast / 2 + 0.5) * p.pixel_size;
  // A negative beam coordinate selects the computed centre, 1024.5 pixel sizes for 2048 pixels.
  analysis.set_imageheader(p.pixel_size, p.distance, p.wavelength, p.osc_start, p.osc_range,
                           p.beam_x < 0 ? centre_x : p.beam_x, p.beam_y < 0 ? centre_y : p.beam_y);
  analysis.set_imagedata(img.pixels.data(), img.nslow, img.nfast);
}

const Kelvo::diffimage& analysed_bench_image(int size) {
  static std::map<int, std::unique_ptr<Kelvo::diffimage>> analysed;
  auto found = analysed.find(size);
  if (found == analysed.end()) {
    auto analysis = std::make_unique<Kelvo::diffimage>();
    load_bench_image(*analysis, size);
    // Runs before the object enters the map, so the cache holds only processed analyses.
    analysis->process();
    found = analysed.emplace(size, std::move(analysis)).first;
  }
  return *found->second;
}

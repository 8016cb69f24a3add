// The run of one image: read it, take its geometry from the header, check
// that the analysis can work on it, analyse it, write the summary log and
// hand over to the output products.

#include "run_image.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <new>
#include <string>

#include "heap_pages.h"
#include "libimage/img.h"
#include "output_products.h"
#include "summary_log.h"

namespace {

struct image_geometry {
  double pixel_size = 0.0;
  double distance = 0.0;
  double wavelength = 0.0;
  double osc_start = 0.0;
  double osc_range = 0.0;
  double beam_x = 0.0;
  double beam_y = 0.0;
};

// Beam positions farther than this from the image (in pixels) are refused:
// nothing on such an image can be measured against the beam.
constexpr double max_beam_offset_px = 1.0e6;

// Releases the image object at the end of the image's run, unless the
// output products have released it already (they null the pointer).
class image_guard {
 public:
  explicit image_guard(img_object* img) : img_(img) {}
  ~image_guard() { close(); }
  image_guard(const image_guard&) = delete;
  image_guard& operator=(const image_guard&) = delete;
  img_object*& get() { return img_; }
  void close() {
    if (img_ != nullptr) img_close(img_);
    img_ = nullptr;
  }

 private:
  img_object* img_;
};

// SMV images carry every number under its own key. Image-plate headers
// name the pixel size and angles differently and give no beam centre, which
// then defaults to the middle of the plate.
image_geometry read_geometry(const img_object* img, const userdata& settings) {
  image_geometry g;
  const bool smv_keys = img_get_field(img, "PIXEL_SIZE") != nullptr;
  if (smv_keys) {
    g.beam_x = settings.beam_x < 0 ? img_get_number(img, "BEAM_CENTER_X") : settings.beam_x;
    g.beam_y = settings.beam_y < 0 ? img_get_number(img, "BEAM_CENTER_Y") : settings.beam_y;
    g.pixel_size = img_get_number(img, "PIXEL_SIZE");
    g.distance = img_get_number(img, "DISTANCE");
    g.wavelength = img_get_number(img, "WAVELENGTH");
    g.osc_start = img_get_number(img, "OSC_START");
    g.osc_range = img_get_number(img, "OSC_RANGE");
    return g;
  }
  g.pixel_size = img_get_number(img, "PIXEL SIZE");
  g.beam_x = settings.beam_x < 0 ? img->size[0] * g.pixel_size / 2 : settings.beam_x;
  g.beam_y = settings.beam_y < 0 ? img->size[1] * g.pixel_size / 2 : settings.beam_y;
  g.distance = img_get_number(img, "DISTANCE");
  g.wavelength = img_get_number(img, "WAVELENGTH");
  g.osc_start = img_get_number(img, "PHI");
  g.osc_range = img_get_number(img, "OSCILLATION RANGE");
  return g;
}

// A generous bound of the memory one image can need, from its file size: a
// 16-bit file holds size / 2 pixels (packed files fewer bytes per pixel); a
// normal image needs about 20 bytes per pixel, a saturated one, whose every
// pixel is a maximum and a patch pixel in point lists, about 170. Reserving
// too much costs only address space.
std::size_t working_set_estimate(const std::string& file_name) {
  struct stat info;
  if (stat(file_name.c_str(), &info) != 0 || info.st_size <= 0) return 0;
  constexpr std::size_t bytes_per_file_byte = 128;
  return static_cast<std::size_t>(info.st_size) * bytes_per_file_byte;
}

// The analysis needs room for its largest scan box inside the margins.
int smallest_extent(const Kelvo::diffimage& analysis) {
  int largest_box = 0;
  for (int pass = 0; pass < analysis.scanbox_num && pass < 3; ++pass) {
    if (analysis.scanbox_size[pass] > largest_box) largest_box = analysis.scanbox_size[pass];
  }
  const int needed = 2 * analysis.imgmargin + largest_box;
  return needed > 40 ? needed : 40;
}

// Why the analysis cannot run on this image, or an empty text when it can.
std::string unusable_reason(const img_object* img, const image_geometry& g,
                            const Kelvo::diffimage& analysis) {
  const int needed = smallest_extent(analysis);
  if (img->size[0] < needed || img->size[1] < needed || img->image == nullptr) {
    return "Image of " + std::to_string(img->size[0]) + " x " + std::to_string(img->size[1]) +
           " pixels is too small for the analysis (at least " + std::to_string(needed) + " x " +
           std::to_string(needed) + " needed).";
  }
  if (!std::isfinite(g.pixel_size) || g.pixel_size == 0.0) {
    return "Image header gives no usable pixel size.";
  }
  if (!std::isfinite(g.distance) || g.distance == 0.0) {
    return "Image header gives no usable detector distance.";
  }
  if (!std::isfinite(g.wavelength)) return "Image header gives no usable wavelength.";
  const double beam_xpx = g.beam_x / g.pixel_size;
  const double beam_ypx = g.beam_y / g.pixel_size;
  if (!(std::fabs(beam_xpx) <= max_beam_offset_px) ||
      !(std::fabs(beam_ypx) <= max_beam_offset_px)) {
    return "Beam centre lies too far outside the image.";
  }
  return "";
}

void summarize_to_log(const std::string& file_name, const std::string& stem,
                      const Kelvo::diffimage& analysis, const userdata& settings) {
  std::cout << "- Summarizing" << std::endl;
  const std::string log_name = stem + ".log";
  std::cout << "- Output log message in file " << log_name << std::endl;
  std::ofstream log(log_name, std::ios::out | std::ios::trunc);
  if (!log.is_open()) {
    std::cout << "!! Failed to open log file.\n" << std::flush;
    return;
  }
  userdata log_settings = settings;
  summarize(analysis, log_settings, log, file_name);
}

void analyse_and_report(const std::string& file_name, image_guard& guard,
                        Kelvo::diffimage& analysis, const userdata& settings) {
  img_object* img = guard.get();
  const image_geometry g = read_geometry(img, settings);
  const std::string reason = unusable_reason(img, g, analysis);
  if (!reason.empty()) {
    std::cout << "!! " << reason << " Image skipped.\n" << std::flush;
    return;
  }
  analysis.set_imageheader(g.pixel_size, g.distance, g.wavelength, g.osc_start, g.osc_range,
                           g.beam_x, g.beam_y);
  analysis.set_imagedata(img->image, img->size[0], img->size[1]);
  analysis.process();

  const std::string stem = file_name.substr(0, file_name.size() - 4);
  summarize_to_log(file_name, stem, analysis, settings);
  output_products(stem, analysis, settings, guard.get());
}

}  // namespace

void run_image(const std::string& file_name, Kelvo::diffimage& analysis,
               const userdata& settings) {
  std::cout << "\nProcessing image file " << file_name << " ......\n" << std::flush;
  prepare_heap(working_set_estimate(file_name));
  image_guard guard(img_open());
  if (guard.get() == nullptr) {
    std::cout << "!! Out of memory: cannot hold image file " << file_name << ".\n" << std::flush;
    return;
  }
  if (img_read(guard.get(), file_name.c_str()) != 0) {
    std::cout << "!! Failed in reading image file.\n" << std::flush;
    return;
  }
  try {
    analyse_and_report(file_name, guard, analysis, settings);
  } catch (const std::bad_alloc&) {
    std::cout << "!! Out of memory while processing image file " << file_name << ".\n"
              << std::flush;
    analysis.cleardata();
  }
}

// The run of one image: read it, take its geometry from the header, check
// that the analysis can work on it, analyse it, write the summary log and
// hand over to the output products.

#include "run_image.h"


#include <chrono>
#include <cmath>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "console/diagnostics.h"
#include "heap_pages.h"
#include "image_geometry.h"
#include "libimage/img.h"
#include "libimage/img_ptr.h"
#include "products/output_products.h"
#include "products/product_files.h"
#include "products/product_names.h"
#include "run/stop/run_stop.h"
#include "products/summary_log.h"
#include "whole_files/whole_file.h"

namespace {

// What the analysis keeps of every pixel: its value and its signal height.
constexpr std::size_t analysis_bytes_per_pixel = sizeof(int) + sizeof(double);

// What is known of an image's memory before it is read: a bound of what its
// analysis can need (0: unknown), and its pixel count (0: known only once
// its header is read).
struct read_plan {
  std::size_t working_set = 0;
  std::size_t pixels_before_read = 0;
};

std::size_t analysis_bytes(const img_object* img) {
  if (img->size[0] <= 0 || img->size[1] <= 0) return 0;
  return static_cast<std::size_t>(img->size[0]) * static_cast<std::size_t>(img->size[1]) *
         analysis_bytes_per_pixel;
}

// Beam positions farther than this from the image (in pixels) are refused:
// nothing on such an image can be measured against the beam.
constexpr double max_beam_offset_px = 1.0e6;

// Why the analysis cannot run on this image, or an empty text when it can.
std::string unusable_reason(const img_object* img, const image_geometry& g,
                            const Kelvo::diffimage& analysis) {
  const int needed = analysis.min_image_extent();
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

std::optional<double> finite_or_none(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> positive_or_none(double value) {
  if (!std::isfinite(value) || !(value > 0.0)) return std::nullopt;
  return value;
}

geometry_figures geometry_record(const image_geometry& g) {
  geometry_figures r;
  r.pixel_size_mm = positive_or_none(g.pixel_size);
  r.distance_mm = positive_or_none(g.distance);
  r.wavelength_a = positive_or_none(g.wavelength);
  r.beam_x_mm = finite_or_none(g.beam_x);
  r.beam_y_mm = finite_or_none(g.beam_y);
  return r;
}

analysis_figures figures_record(const Kelvo::diffimage& analysis, const summary_figures& f) {
  analysis_figures r;
  r.spots = static_cast<long long>(analysis.spots.size());
  r.spot_quality = f.quality;
  r.resolution_1 = analysis.resol_limit1;
  r.resolution_2 = analysis.resol_limit2;
  r.ice_rings = static_cast<long long>(analysis.icerings.size());
  r.ice_ring_max_strength = f.max_strength;
  r.ice_ring_summary = f.ring_summary;
  r.max_overload_patch = static_cast<long long>(f.max_patch_area);
  r.local_maxima = static_cast<long long>(analysis.maximas.size());
  r.underload = analysis.underload;
  r.overload = analysis.overload;
  return r;
}

// Where a stack's reader found each geometry value, at the end of the log,
// with the values the command line gave named so; single-image formats give
// no such text, and their logs stay as they were.
void write_geometry_sources(std::ostream& log, const img_object* img, const image_geometry& g) {
  const char* sources = img_get_field(img, "GEOMETRY_SOURCES");
  if (sources == nullptr) return;
  log << "Geometry sources:\n" << geometry_sources(sources, g) << "\n";
}

// Writes the log and prints the verdict line, which comes whatever happens
// to the log.
summary_figures summarize_to_log(const work_item& item, const img_object* img,
                                 const image_geometry& g, const Kelvo::diffimage& analysis,
                                 const userdata& settings, product_files& files) {
  std::cout << "- Summarizing" << std::endl;
  const std::string log_name = item.stem + product_suffix::log;
  std::cout << "- Output log message in file " << log_name << std::endl;
  whole_file log_file(log_name);
  if (!log_file.ok()) {
    std::cout << "!! Failed to open log file.\n" << std::flush;
    files.record(log_name, false, log_file.error());
  }
  std::ostringstream log;
  const summary_figures figures =
      summarize(analysis, settings, log_file.ok() ? &log : nullptr, item.display_name());
  if (!log_file.ok()) return figures;
  write_geometry_sources(log, img, g);
  log_file.write(log.str());
  files.record(log_name, log_file.commit(), log_file.error());
  return figures;
}

void analyse_and_report(const work_item& item, img_ptr& img, Kelvo::diffimage& analysis,
                        const userdata& settings, item_outcome& outcome) {
  const img_object* frame = img.get();
  analysis.overload = overload_for(frame, settings);
  const image_geometry g = read_geometry(frame, settings);
  const std::string reason = unusable_reason(frame, g, analysis);
  if (!reason.empty()) {
    std::cout << "!! " << reason << " Image skipped.\n" << std::flush;
    const std::string options = missing_geometry_options(g);
    if (reason.rfind("Image header gives no usable", 0) == 0 && !options.empty()) {
      report_problem(item.display_name() + ": give what the header lacks with " + options);
    }
    outcome.status = item_status::skipped;
    outcome.message = reason;
    return;
  }
  // Only an analysed image has its geometry in the row: a skipped one's
  // header values (a zero beam, say) were never used.
  outcome.geometry = geometry_record(g);
  for (const std::string& warning : geometry_warnings(frame, g, settings)) {
    report_problem(item.display_name() + ": " + warning);
  }
  analysis.set_imageheader(g.pixel_size, g.distance, g.wavelength, g.osc_start, g.osc_range,
                           g.beam_x, g.beam_y);
  analysis.set_pixels(frame->image, frame->size[0], frame->size[1], frame->mask);
  // The analysis holds its own copy of the pixels; only the SMV products
  // write into the object's buffer again. Without them it goes back to the
  // heap before the signal heights take their room.
  if (!settings.out_spotimg && !settings.out_sigimg) img_set_dimensions(img.get(), 0, 0);
  analysis.clear_signalheight();
  analysis.process();
  if (run_stop::requested()) return;  // the image is abandoned

  product_files files;
  const summary_figures summary = summarize_to_log(item, frame, g, analysis, settings, files);
  outcome.figures = figures_record(analysis, summary);
  output_products(item.stem, analysis, settings, img, files, outcome.common_spots);
  outcome.outputs = files.outputs();
  outcome.output_errors = files.errors();
  // The results go before the next image is read (the analysis keeps its
  // pixel columns): that image's buffers find the room this one left
  // whole, not cut up by result lists, and take no fresh memory.
  analysis.cleardata();
}

void read_and_analyse(const work_item& item, Kelvo::diffimage& analysis, const userdata& settings,
                      const read_plan& plan, const image_reader& read, item_outcome& outcome) {
  prepare_heap(plan.working_set);
  populate_heap(plan.pixels_before_read * analysis_bytes_per_pixel);
  img_ptr img = make_img();
  if (!img) {
    std::cout << "!! Out of memory: cannot hold image file " << item.display_name() << ".\n"
              << std::flush;
    outcome.status = item_status::failed;
    outcome.message = "out of memory";
    return;
  }
  std::string reason;
  if (!read(img.get(), reason)) {
    std::cout << "!! Failed in reading image file.\n" << std::flush;
    report_problem(item.display_name() + ": " + reason);
    outcome.status = item_status::unreadable;
    outcome.message = reason;
    return;
  }
  if (run_stop::requested()) return;  // the image is abandoned
  populate_heap(analysis_bytes(img.get()));
  try {
    analyse_and_report(item, img, analysis, settings, outcome);
  } catch (const std::bad_alloc&) {
    std::cout << "!! Out of memory while processing image file " << item.display_name() << ".\n"
              << std::flush;
    analysis.cleardata();
    outcome.geometry = {};
    outcome.figures.reset();
    outcome.status = item_status::failed;
    outcome.message = "out of memory";
  }
}

// Runs one image read by `read`, with the memory bounds of `plan`.
item_outcome run_planned_read(const work_item& item, Kelvo::diffimage& analysis,
                              const userdata& settings, const read_plan& plan,
                              const image_reader& read) {
  const auto start = std::chrono::steady_clock::now();
  item_outcome outcome;
  std::cout << "\nProcessing image file " << item.display_name() << " ......\n" << std::flush;
  read_and_analyse(item, analysis, settings, plan, read, outcome);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  outcome.seconds = elapsed.count();
  return outcome;
}

}  // namespace

item_outcome run_image(const work_item& item, Kelvo::diffimage& analysis, const userdata& settings,
                       item_reader& source) {
  const read_plan plan{source.working_set_estimate(item), source.pixels_before_read(item)};
  return run_planned_read(item, analysis, settings, plan,
                          [&](img_object* img, std::string& reason) {
                            return source.read(item, img, reason);
                          });
}

item_outcome run_image_read(const work_item& item, Kelvo::diffimage& analysis,
                            const userdata& settings, std::size_t working_set,
                            const image_reader& read) {
  return run_planned_read(item, analysis, settings, read_plan{working_set, 0}, read);
}

// The image summary: quality figures from the analysis results, the one-line
// summary on standard output, and the image's log (summary with legend,
// image facts and processing parameters, resolution plots).

#include "summary_log.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <list>
#include <vector>

#include "vazevedi/number_rules.h"

namespace {

using Kelvo::ascending_nan_last;
using Kelvo::truncate_clamped;

const char* const dashes40 = "----------------------------------------";
const char* const dashes46 = "----------------------------------------------";

// Bars wider than this can only come from absurd scales (an infinite power
// of a zero resolution, say); they are cut so that one row stays writable.
constexpr double max_bar_width = 1.0e6;


// The element at index n/2 of the ascending order: for even n the upper of
// the two middle values.
std::size_t median_of(std::vector<std::size_t>& values) {
  auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double median_of(std::vector<double>& values) {
  auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end(), ascending_nan_last);
  return *middle;
}

void ring_figures(const Kelvo::diffimage& image, summary_figures& f) {
  for (const Kelvo::icering& ring : image.icerings) {
    if (ring.strength > f.max_strength) f.max_strength = ring.strength;
  }
  if (!image.icerings.empty()) {
    f.ring_summary = truncate_clamped(f.max_strength * 10 / 3, 1, 10);
  }
}

void patch_figures(const Kelvo::diffimage& image, summary_figures& f) {
  if (image.overloadpatches.empty()) return;
  // The first patch of the largest area wins a tie (strict comparison).
  const Kelvo::spot* largest = &image.overloadpatches.front();
  for (const Kelvo::spot& patch : image.overloadpatches) {
    if (patch.bodypixels.size() > largest->bodypixels.size()) largest = &patch;
  }
  f.max_patch_area = largest->bodypixels.size();
  f.patch_on_ice = "no";
  for (const Kelvo::point& p : largest->borderpixels) {
    if (image.pixelisonice(p.x, p.y)) {
      f.patch_on_ice = "yes";
      break;
    }
  }
}

// Statistics over the spots whose peak is below the overload value; the
// single spots (at most one maximum, no neighbour) give the medians.
void spot_figures(const Kelvo::diffimage& image, int spotbasearea, summary_figures& f) {
  if (image.spots.empty()) return;
  long long total_maxima = 0;  // M
  long long with_neighbors = 0;  // Nn
  std::vector<std::size_t> single_areas;  // one per single spot: Ns
  std::vector<double> base_shapes;  // single spots of at least the base area: Nb
  for (const Kelvo::spot& s : image.spots) {
    if (s.peak.value >= image.overload) continue;
    total_maxima += static_cast<long long>(s.maximas.size());
    if (s.nneighbor > 0) ++with_neighbors;
    if (s.maximas.size() > 1 || s.nneighbor != 0) continue;
    const std::size_t area = s.bodypixels.size();
    single_areas.push_back(area);
    if (static_cast<long long>(area) >= spotbasearea) base_shapes.push_back(s.shape);
  }
  const auto singles = static_cast<long long>(single_areas.size());
  const auto base_singles = static_cast<long long>(base_shapes.size());
  if (!single_areas.empty()) f.med_area = median_of(single_areas);
  if (!base_shapes.empty()) f.med_shape = median_of(base_shapes);
  // A ratio over nothing is shown as 0, and then no quality is claimed.
  if (total_maxima != 0) {
    f.multi_max = static_cast<double>(total_maxima - singles) / total_maxima;
  }
  if (singles != 0) {
    f.base_size = static_cast<double>(base_singles) / singles;
    f.neighbor = static_cast<double>(with_neighbors) / singles;
  }
  if (total_maxima == 0 || singles == 0) return;
  const double shape_span = 0.55 - 0.35;  // 0.20000000000000007, not 0.2
  const double quality = 5 * ((1 - (f.multi_max - 0.05) / 0.3) +
                              (f.med_shape - 0.35) / shape_span * f.base_size);
  f.quality = truncate_clamped(quality, 0, 10);
}

summary_figures compute_figures(const Kelvo::diffimage& image, int spotbasearea) {
  summary_figures f;
  ring_figures(image, f);
  patch_figures(image, f);
  spot_figures(image, spotbasearea, f);
  return f;
}

// 82 characters when no field overflows; leaves std::cout fixed, 1 decimal,
// right-justified.
void write_console_line(const Kelvo::diffimage& image, const summary_figures& f) {
  std::ostream& out = std::cout;
  out << "  #Spot: " << std::right << std::setw(4) << image.spots.size();
  out << "  SpotQual: " << std::right << std::setw(2) << f.quality;
  out << "  Resol: " << std::fixed << std::setprecision(1) << std::right << std::setw(4)
      << image.resol_limit1;
  out << ", " << std::left << std::setw(4) << image.resol_limit2;
  out << "  IceRing: " << std::right << std::setw(2) << image.icerings.size();
  out << ", " << std::left << std::setw(2) << f.ring_summary;
  out << "  MaxOverPatch: " << std::right << std::setw(3) << f.max_patch_area << std::endl;
}

// A report label: left-justified in 40 characters; the value fields after it
// are set back to right justification.
std::ostream& label(std::ostream& log, const char* text) {
  return log << std::left << std::setw(40) << text << std::right;
}

void write_summary(std::ostream& log, const Kelvo::diffimage& image, const summary_figures& f,
                   const std::string& image_name) {
  log << image_name << '\n' << '\n' << dashes40 << '\n' << "Image summary" << '\n'
      << dashes40 << '\n';
  label(log, "1) total number of local maximas") << std::setw(6) << image.maximas.size() << '\n';
  label(log, "2) total number of spots") << std::setw(6) << image.spots.size() << '\n';
  label(log, "3) spot quality") << std::setw(6) << image.spots.size() << std::setw(6)
                                << f.med_area << std::setprecision(0) << std::setw(6)
                                << f.multi_max * 100 << '%' << std::setw(5) << f.base_size * 100
                                << '%' << std::setw(5) << f.neighbor * 100 << '%'
                                << std::setprecision(2) << std::setw(5) << f.med_shape
                                << std::setw(6) << f.quality << '\n';
  label(log, "4) resolution boundary") << std::setprecision(2) << std::setw(6)
                                       << image.resol_limit1 << std::setw(6)
                                       << image.resol_limit2 << std::setw(6)
                                       << image.radial_anomaly << '\n';
  label(log, "5) overloaded patch") << std::setw(6) << f.max_patch_area << std::setw(6)
                                    << f.patch_on_ice << '\n';
  label(log, "6) icerings") << std::setw(6) << image.icerings.size() << std::setprecision(2)
                            << std::setw(6) << f.max_strength << std::setw(6) << f.ring_summary
                            << '\n';
  if (!image.icerings.empty()) {
    label(log, "   location of ice-rings <resol bounds>");
    for (const Kelvo::icering& ring : image.icerings) {
      log << '<' << ring.upperresol << ',' << ring.lowerresol << "> ";
    }
    log << '\n';
  }
  log << '\n'
      << "legend:\n"
      << "3* (Spot#, MedArea, MultiMax%, BaseSize%, Neighbor%, MedShape, Quality)\n"
      << "4* (ResolLimit_method_1, ResolLimit_method_2, RadialAnomaly)\n"
      << "5* (MaxArea, OnIceRing)\n"
      << "6* (Number, MaxStrength, Summary)\n";
}

void write_parameter_block(std::ostream& log, const Kelvo::diffimage& image) {
  log << '\n' << dashes40 << '\n' << "Image facts and processing parameters:" << '\n'
      << dashes40 << '\n';
  label(log, "image height:") << std::setw(6) << image.height << '\n';
  label(log, "image width:") << std::setw(6) << image.width << '\n';
  label(log, "overload pixelvalue:") << std::setw(6) << image.overload << '\n';
  label(log, "underload pixelvalue (calculated):") << std::setw(6) << image.underload << '\n';
  label(log, "image margin ignored") << std::setw(6) << image.imgmargin << '\n';
  label(log, "box-size for local scan:");
  for (int size : image.scanbox_size) log << std::setw(6) << size;
  log << '\n';
  label(log, "upper intensity for background:") << std::setprecision(2);
  for (double bound : image.bg_upper) log << std::setw(6) << bound;
  log << '\n';
  label(log, "lower intensity for diffraction:") << std::setprecision(2) << std::setw(6)
                                                 << image.diffr_lower << '\n';
  label(log, "spot area lower bound:") << std::setw(6) << image.spotarea_min << '\n';
  label(log, "spot min distance factor:") << std::setprecision(2) << std::setw(6)
                                          << image.spotdist_factor << '\n';
  label(log, "ring width in ice-ring finding:") << std::setw(6) << image.icering_width << '\n';
  label(log, "ice-ring intensity percentiles:") << std::setprecision(0) << std::setw(6)
                                                << image.icering_pctl[0] * 100 << '%'
                                                << std::setw(5) << image.icering_pctl[1] * 100
                                                << '%' << '\n';
  label(log, "ice-ring intensity cutoffs:") << std::setprecision(2) << std::setw(6)
                                            << image.icering_cutoff[0] << std::setw(6)
                                            << image.icering_cutoff[1] << '\n';
  label(log, "ice-ring strength intensity percentile:")
      << std::setprecision(0) << std::setw(6) << image.icering_strength_pctl * 100 << '%' << '\n';
  label(log, "ice-ring search resolution lower bound:") << std::setprecision(2) << std::setw(6)
                                                        << image.icering_resol_lo << '\n';
  label(log, "ice-ring search resolution upper bound:") << std::setprecision(2) << std::setw(6)
                                                        << image.icering_resol_hi << '\n';
  log << '\n';
  log.flush();
}

// Bar length: truncated toward zero; a width of 0 or 1 (or a negative one)
// puts the "o" right after the separator.
int bar_width(double length) {
  if (!(length > 0)) return 0;
  return static_cast<int>(std::min(length, max_bar_width));
}

void write_bar(std::ostream& log, double length) {
  log << " | " << std::setw(bar_width(length)) << 'o' << '\n';
}

// Resolution quantiles: the finest one gets a bar of about 80 characters.
void write_resolution_plot(std::ostream& log, const Kelvo::diffimage& image) {
  const std::vector<double>& resols = image.spotresols;
  log << dashes46 << '\n' << "Plot of spots resolution:" << '\n' << dashes46 << '\n';
  log << std::setw(8) << "D" << " respow" << " | " << "pow(resol)   Plot" << '\n';
  log << dashes46 << '\n';
  const double scale = 80 / std::pow(resols.back(), image.respow);
  for (double resol : resols) {
    const double q = std::pow(resol, image.respow);
    log << std::setprecision(4) << std::setw(8) << resol << std::setprecision(2)
        << std::setw(6) << q;
    write_bar(log, q * scale);
  }
  log << '\n';
}

// Spot counts per shell: a shell as full as the weighted mean of the first
// three shells gets about 80 characters; longer bars are not cut.
void write_shell_plot(std::ostream& log, const Kelvo::diffimage& image) {
  const std::vector<int>& counts = image.shellspots;
  auto count_of = [&counts](std::size_t i) { return i < counts.size() ? counts[i] : 0; };
  log << '\n' << '\n' << dashes46 << '\n' << "Plot of spots counts by shell:" << '\n'
      << dashes46 << '\n';
  log << std::setw(8) << "D" << " #spot" << " | " << "Spot #   Plot" << '\n';
  log << dashes46 << '\n';
  const double ref = 0.3 * count_of(0) + 0.4 * count_of(1) + 0.3 * count_of(2);
  const double scale = ref > 1.0 ? 80 / ref : 8.0;
  for (std::size_t i = 0; i < image.shellresols.size(); ++i) {
    log << std::setprecision(4) << std::setw(8) << image.shellresols[i] << std::setw(6)
        << count_of(i);
    write_bar(log, count_of(i) * scale);
  }
  log << '\n';
}

}  // namespace

summary_figures summarize(const Kelvo::diffimage& image, const userdata& settings,
                          std::ostream* log, const std::string& image_name) {
  const summary_figures figures = compute_figures(image, settings.spotbasearea);
  write_console_line(image, figures);
  if (log == nullptr) return figures;
  *log << std::fixed;
  write_summary(*log, image, figures, image_name);
  write_parameter_block(*log, image);
  if (!image.spotresols.empty()) write_resolution_plot(*log, image);
  if (image.shellresols.size() > 2) write_shell_plot(*log, image);
  return figures;
}

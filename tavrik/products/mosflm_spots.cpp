// The spot list of one image in the fixed-column text layout of the MOSFLM
// indexing program: geometry header, the typical well-shaped spots, the
// terminator and the closing line.

#include "mosflm_spots.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <vector>

#include "vazevedi/number_rules.h"

namespace {

using Kelvo::ascending_nan_last;

// Limits of the rank window, both included.
struct window {
  std::size_t area_lo = 0;
  std::size_t area_hi = 0;
  double sig_lo = 0.0;
  double sig_hi = 0.0;
};

// Well-shaped spots only: peak below overload, no neighbour, one maximum.
bool is_candidate(const Kelvo::spot& s, int overload) {
  return s.peak.value < overload && s.nneighbor <= 0 && s.maximas.size() <= 1;
}

// The window covers 95 % of the ranks for up to 315 candidates and 300 / n
// of them beyond, sitting at 0.67 of the remaining range; area and peak
// signal height are ranked independently. REQUIRES: at least one candidate.
window rank_window(std::vector<std::size_t>& areas, std::vector<double>& sigs) {
  const std::size_t n = areas.size();
  const double fraction = std::min(0.95, 300.0 / static_cast<double>(n));
  const double q_lo = (1 - fraction) * 0.67;
  const double q_hi = q_lo + fraction;
  // Truncation toward zero; both ranks stay below n since q_hi < 1.
  const auto i_lo = std::min(static_cast<std::size_t>((n - 1) * q_lo), n - 1);
  const auto i_hi = std::min(static_cast<std::size_t>((n - 1) * q_hi), n - 1);
  std::sort(areas.begin(), areas.end());
  std::sort(sigs.begin(), sigs.end(), ascending_nan_last);
  return window{areas[i_lo], areas[i_hi], sigs[i_lo], sigs[i_hi]};
}

bool in_window(const Kelvo::spot& s, const window& w) {
  const std::size_t area = s.bodypixels.size();
  return w.area_lo <= area && area <= w.area_hi && w.sig_lo <= s.peak.sig &&
         s.peak.sig <= w.sig_hi;
}

// One spot or terminator line: X, Y (mm), half range, mid angle, signal, 0.1.
void write_spot_line(std::ostream& out, double x_mm, double y_mm, double half_range,
                     double mid_angle, double sig, double last) {
  out << std::setprecision(2) << std::setw(11) << x_mm << std::setw(10) << y_mm
      << std::setprecision(3) << std::setw(9) << half_range << std::setw(9) << mid_angle
      << std::setprecision(1) << std::setw(12) << sig << std::setw(10) << last << '\n';
}

}  // namespace

void write_mosflm(std::ostream& stream, const Kelvo::diffimage& image) {
  std::vector<std::size_t> areas;
  std::vector<double> sigs;
  for (const Kelvo::spot& s : image.spots) {
    if (!is_candidate(s, image.overload)) continue;
    areas.push_back(s.bodypixels.size());
    sigs.push_back(s.peak.sig);
  }

  stream << std::fixed << std::right;
  stream << std::setw(12) << image.width << std::setw(12) << image.height
         << std::setprecision(8) << std::setw(11) << image.pixel_size << std::setprecision(6)
         << std::setw(12) << 1.0 << std::setw(12) << 0.0 << '\n';
  stream << std::setw(12) << 1 << std::setw(12) << 1 << '\n';
  stream << std::setprecision(5) << std::setw(11) << image.beam_x << std::setw(11)
         << image.beam_y << '\n';

  if (!areas.empty()) {
    const window w = rank_window(areas, sigs);
    const double half_range = image.osc_range / 2;
    const double mid_angle = image.osc_start + image.osc_range / 2;
    for (const Kelvo::spot& s : image.spots) {
      if (!is_candidate(s, image.overload) || !in_window(s, w)) continue;
      // Centre of the peak pixel, mm from the image corner; x along the
      // first pixel index, not shifted by the beam.
      write_spot_line(stream, (s.peak.x + 0.5) * image.pixel_size,
                      (s.peak.y + 0.5) * image.pixel_size, half_range, mid_angle, s.peak.sig,
                      0.1);
    }
  }

  write_spot_line(stream, -999.0, -999.0, -999.0, -999.0, -999.0, -999.0);
  stream << std::setw(7) << image.width << std::setw(6) << image.height << std::setprecision(4)
         << std::setw(10) << image.pixel_size << std::setw(5) << 1 << '\n';
}

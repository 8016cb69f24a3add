// Resolution estimate from the isolated spots: a weighted sample of their
// resolutions (weights make up for circles cut by the scan-area edges), a
// limit from the quantile curve (method 1) with the radial anomaly, and a
// limit from the spot counts of resolution shells (method 2).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vazevedi/diffimage.h"
#include "vazevedi/number_rules.h"

namespace Kelvo {

namespace {

constexpr double full_circle = 6.2831853;
constexpr double low_angle_cut_twotheta = 0.05061454825;  // 2.9 degrees
constexpr std::size_t min_sample_pairs = 25;
constexpr double coarsest_sample_resol = 4.0;  // the 25th coarsest spot reaches this

struct sample_pair {
  double resol;
  int weight;
};

// Edge distances from the beam to the scan-area edges, in pixels; negative
// when the beam lies beyond that edge.
struct edge_distances {
  double left, high, right, low;
  double smallest() const { return std::min(std::min(left, right), std::min(low, high)); }
};

// 2*pi over the part of the circle of radius r around the beam that stays
// inside the scan area, truncated: 1 for a whole circle, at most 628.
int circle_weight(double r, const edge_distances& e) {
  if (r < e.smallest()) return 1;
  double angle = full_circle;
  for (double d : {e.left, e.high, e.right, e.low}) {
    if (!(r > d)) continue;
    // With the beam outside the scan area d / r can fall below -1: clamped,
    // an edge beyond the whole circle then cuts off all of it.
    const double c = std::max(-1.0, std::min(1.0, d / r));
    angle -= 2.0 * std::acos(c);
  }
  if (angle < 0.01) angle = 0.01;
  return static_cast<int>(full_circle / angle);
}

// Sample: single, isolated, unsaturated spots outside the low-angle cut, each
// resolution repeated by its circle weight, coarsest first. Empty when the
// spots are too few or too fine to decide a limit.
std::vector<double> weighted_sample(const diffimage& d) {
  const edge_distances edges{
      static_cast<double>(std::int64_t{d.beam_xpx} - d.firstx),
      static_cast<double>(std::int64_t{d.lasty} - d.beam_ypx),
      static_cast<double>(std::int64_t{d.lastx} - d.beam_xpx),
      static_cast<double>(std::int64_t{d.beam_ypx} - d.firsty)};
  const double dcut = d.twotheta_to_resol(low_angle_cut_twotheta);

  std::vector<sample_pair> pairs;
  for (const spot& s : d.spots) {
    if (!(s.peak.value < d.overload) || !(s.peakresol <= dcut) || s.maximas.size() > 1 ||
        s.nneighbor != 0)
      continue;
    const double dx = static_cast<double>(s.peak.x) - d.beam_xpx;
    const double dy = static_cast<double>(s.peak.y) - d.beam_ypx;
    pairs.push_back(sample_pair{s.peakresol, circle_weight(std::sqrt(dx * dx + dy * dy), edges)});
  }

  // Coarsest first; a stable sort keeps each resolution with its own weight.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const sample_pair& a, const sample_pair& b) { return a.resol > b.resol; });
  if (pairs.size() <= min_sample_pairs ||
      pairs[min_sample_pairs - 1].resol < coarsest_sample_resol) {
    return {};
  }

  // Weighting: copies of each resolution, next to each other, unless every
  // weight is 1.
  std::int64_t weight_sum = 0;
  for (const sample_pair& p : pairs) weight_sum += p.weight;
  std::vector<double> resols;
  if (weight_sum > static_cast<std::int64_t>(pairs.size())) {
    resols.reserve(static_cast<std::size_t>(weight_sum));
    for (const sample_pair& p : pairs) resols.insert(resols.end(), p.weight, p.resol);
  } else {
    resols.reserve(pairs.size());
    for (const sample_pair& p : pairs) resols.push_back(p.resol);
  }
  return resols;
}

struct method1_result {
  double limit;
  double radial_anomaly;
  std::vector<double> quantiles;  // coarse to fine
};

// Method 1: quantiles in respow-space; the limit is where the curve leaves
// the steepest line from the first quantile.
method1_result quantile_limit(const std::vector<double>& resols, double respow,
                              double sd_factor) {
  const std::size_t n = resols.size();
  const int nshell = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(n / 25, 8), 40));
  std::vector<double> quantiles(nshell);
  std::vector<double> q(nshell);
  for (int i = 0; i < nshell; ++i) {
    quantiles[i] = resols[(static_cast<std::size_t>(i) + 1) * n / nshell - 1];
    q[i] = std::pow(quantiles[i], respow);
  }
  std::vector<double> slope(nshell, 0.0);
  int steepest = 0;
  for (int j = 1; j < nshell; ++j) {
    slope[j] = (q[j] - q[0]) / j;
    if (slope[j] > slope[steepest]) steepest = j;
  }
  std::vector<double> dev(steepest + 1);
  int knee = 0;
  double dev_sum = 0.0;
  double dev_sq_sum = 0.0;
  for (int k = 0; k <= steepest; ++k) {
    dev[k] = (k * slope[steepest] + q[0]) - q[k];
    if (dev[k] > dev[knee]) knee = k;
    dev_sum += dev[k];
    dev_sq_sum += dev[k] * dev[k];
  }
  const double dev_mean = dev_sum / (steepest + 1);
  const double dev_meansq = dev_sq_sum / (steepest + 1);
  const double dev_sd = std::sqrt(dev_meansq - dev_mean * dev_mean);
  const double cut = dev[knee] - sd_factor * dev_sd;
  for (int k = knee; k <= steepest && dev[k] >= cut; ++k) knee = k;
  const double limit = quantiles[knee];

  // Radial anomaly: how early the knee comes, and how often a later slope
  // drops below an earlier one (slope 0 takes no part).
  const double f1 = 1.0 - static_cast<double>(knee) / (nshell - 1);
  std::int64_t drops = 0;
  for (int a = 1; a < nshell; ++a)
    for (int b = a + 1; b < nshell; ++b)
      if (slope[b] < slope[a]) ++drops;
  const int npairs = nshell * (nshell - 1) / 2;
  const double f2 = static_cast<double>(drops) / npairs;
  return {limit, (f1 + f2) / 2.0, std::move(quantiles)};
}

struct method2_result {
  double limit;
  std::vector<double> bounds;  // fine-side bound of each shell
  std::vector<int> counts;     // spots per shell
};

// Method 2: shells of equal width in respow-space, counted from the coarse
// end; the limit is the outermost shell that still holds a tenth of the
// typical count of the first two shells (10 A when those hold too few).
method2_result shell_limit(const std::vector<double>& resols, double respow, double shell_frac) {
  const std::size_t n = resols.size();
  const double lo = std::pow(resols[0] + 0.1, respow);
  const double hi = std::pow(resols[n - 1] + 0.1, respow);
  const std::size_t m = std::max<std::size_t>(25, n / 20);
  const double step0 = std::pow(resols[m - 1], respow) - lo;
  const int nbins = truncate_clamped((hi - lo) / step0, 8, 30);
  const double step = (hi - lo) / nbins;
  std::vector<double> bounds(nbins);
  for (int i = 0; i < nbins; ++i) bounds[i] = std::pow(lo + (i + 1) * step, 1.0 / respow);
  std::vector<int> counts(nbins, 0);
  std::size_t next = 0;
  for (int i = 0; i < nbins; ++i)
    for (; next < n && resols[next] >= bounds[i]; ++next) ++counts[i];

  method2_result result{2.0, std::move(bounds), std::move(counts)};
  const double base = std::trunc(0.4 * result.counts[0] + 0.6 * result.counts[1]);
  if (base < 5) {
    result.limit = 10.0;
    return result;
  }
  const double threshold = std::trunc(base * shell_frac);
  for (int i = nbins - 1; i >= 1; --i) {
    if (result.counts[i] >= threshold) {
      result.limit = std::pow(lo + i * step, 1.0 / respow);
      return result;
    }
  }
  return result;
}

}  // namespace

void diffimage::imgresolution() {
  resol_limit1 = 2.0;
  resol_limit2 = 2.0;
  radial_anomaly = 0.0;

  const std::vector<double> resols = weighted_sample(*this);
  if (resols.empty()) {
    resol_limit1 = 10.0;
    resol_limit2 = 10.0;
    radial_anomaly = 1.0;
    return;
  }
  method1_result m1 = quantile_limit(resols, respow, resol_sd_factor);
  resol_limit1 = m1.limit;
  radial_anomaly = m1.radial_anomaly;
  method2_result m2 = shell_limit(resols, respow, shell_frac);
  spotresols = std::move(m1.quantiles);
  shellresols = std::move(m2.bounds);
  shellspots = std::move(m2.counts);
  resol_limit2 = m2.limit;
}

}  // namespace Kelvo

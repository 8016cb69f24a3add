// Resolution estimate on hand-made spot lists: the usable sample, the
// sufficiency test, the circle weights, both methods and the radial anomaly.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "vazevedi/diffimage.h"

namespace {

// Scan area 20..1019 in x and y, beam at (520, 520) unless moved: the edge
// distances are 500 (left, low) and 499 (right, high). Wavelength 1 Å puts
// the low-angle cut near 19.76 Å.
void make_geometry(Kelvo::diffimage& img, int beam_xpx = 520, int beam_ypx = 520) {
  img.set_imageheader(0.125, 100.0, 1.0, 0.0, 1.0, 0.125 * beam_xpx, 0.125 * beam_ypx);
  img.firstx = img.firsty = 20;
  img.lastx = img.lasty = 1019;
}

struct spot_shape {
  double resol;
  int x = 530, y = 520;  // 10 pixels from the default beam: weight 1
  int nmaxima = 1;
  int nneighbor = 0;
  int value = 100;
};

void add_spot(Kelvo::diffimage& img, const spot_shape& s) {
  Kelvo::spot out;
  out.peak = Kelvo::point(s.x, s.y, s.value);
  for (int i = 0; i < s.nmaxima; ++i) out.maximas.push_back(out.peak);
  out.peakresol = s.resol;
  out.nneighbor = s.nneighbor;
  img.spots.push_back(out);
}

void add_spots(Kelvo::diffimage& img, const std::vector<double>& resols) {
  for (double r : resols) add_spot(img, spot_shape{r});
}

// n resolutions from `first` down in steps of `step`.
std::vector<double> descending(int n, double first, double step) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(first - step * i);
  return out;
}

bool undetermined(const Kelvo::diffimage& img) {
  return img.resol_limit1 == 10.0 && img.resol_limit2 == 10.0 && img.radial_anomaly == 1.0;
}

TEST(ImgResolution, SufficiencyNeedsMoreThan25SpotsReachingFourAngstrom) {
  struct row {
    const char* name;
    std::vector<double> resols;
    bool determined;
  } rows[] = {
      {"25 spots", descending(25, 10.0, 0.2), false},
      {"26 spots", descending(26, 10.0, 0.2), true},
      {"26 spots, 25th coarsest 3.99",
       [] { auto r = descending(24, 10.0, 0.2); r.push_back(3.99); r.push_back(3.0); return r; }(),
       false},
      {"26 spots, 25th coarsest 4.0",
       [] { auto r = descending(24, 10.0, 0.2); r.push_back(4.0); r.push_back(3.0); return r; }(),
       true},
      {"26 spots given finest first", descending(26, 5.0, -0.2), true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    make_geometry(img);
    img.spotresols = {42.0};  // left alone unless the estimate is determined
    add_spots(img, r.resols);
    img.imgresolution();
    EXPECT_EQ(undetermined(img), !r.determined);
    EXPECT_EQ(img.spotresols.size(), r.determined ? 8u : 1u);
    if (!r.determined) {
      EXPECT_TRUE(img.shellresols.empty());
    }
  }
}

TEST(ImgResolution, OnlySingleIsolatedUnsaturatedSpotsInsideTheCut) {
  // 25 usable spots plus one candidate: determined exactly when it is used.
  Kelvo::diffimage probe;
  make_geometry(probe);
  const double dcut = probe.twotheta_to_resol(0.05061454825);
  ASSERT_NEAR(dcut, 19.76, 0.01);
  struct row {
    const char* name;
    spot_shape candidate;
    bool used;
  } rows[] = {
      {"plain", {3.0}, true},
      {"resolution equal to the cut", {dcut}, true},
      {"resolution just above the cut",
       {std::nextafter(dcut, std::numeric_limits<double>::infinity())}, false},
      {"two maxima", {3.0, 530, 520, 2}, false},
      {"no maxima listed", {3.0, 530, 520, 0}, true},
      {"one neighbour", {3.0, 530, 520, 1, 1}, false},
      {"peak at the overload value", {3.0, 530, 520, 1, 0, 65535}, false},
      {"peak just below the overload value", {3.0, 530, 520, 1, 0, 65534}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    make_geometry(img);
    add_spots(img, descending(25, 10.0, 0.2));
    add_spot(img, r.candidate);
    img.imgresolution();
    EXPECT_EQ(undetermined(img), !r.used);
  }
}

TEST(ImgResolution, CircleWeightsCountSpotsWhoseCircleLeavesTheScanArea) {
  // 27 spots at the same position, so all have the same weight w. The
  // finest resolution (2.0) falls below the last shell bound (2.1): the
  // shells count exactly 26 * w values.
  struct row {
    const char* name;
    int beam_xpx;
    int x, y;
    int weight;
  } rows[] = {
      {"inside the largest full circle", 520, 530, 520, 1},
      {"radius equal to the nearest edge distance", 520, 1019, 520, 1},
      // r = 582.2: four arcs of 2*acos(d/r) leave a = 1.966.
      {"near one side", 520, 1019, 820, 3},
      // The four cut-off arcs overlap: a < 0.01 becomes 0.01.
      {"in the corner", 520, 1019, 1019, 628},
      // Beam 320 pixels left of the scan area, r = 400:
      // a = 2*pi - 2*acos(-320/400) = 1.287.
      {"beam outside the scan area", -300, 100, 520, 4},
      // d / r = -320/50 is clamped to -1: the edge cuts off the whole circle.
      {"beam outside, peak nearer than the edge", -300, -250, 520, 628},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    make_geometry(img, r.beam_xpx);
    std::vector<double> resols = descending(25, 10.0, 0.2);
    resols.push_back(3.0);
    resols.push_back(2.0);
    for (double res : resols) {
      spot_shape s{res};
      s.x = r.x;
      s.y = r.y;
      add_spot(img, s);
    }
    img.imgresolution();
    ASSERT_FALSE(undetermined(img));
    EXPECT_EQ(std::accumulate(img.shellspots.begin(), img.shellspots.end(), 0), 26 * r.weight);
  }
}

TEST(ImgResolution, QuantileCountAndPositions) {
  struct row {
    int n;
    std::size_t nshell;
  } rows[] = {{26, 8}, {224, 8}, {225, 9}, {1000, 40}, {5000, 40}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.n);
    Kelvo::diffimage img;
    make_geometry(img);
    const std::vector<double> resols = descending(r.n, 19.0, 10.0 / r.n);
    add_spots(img, resols);
    img.imgresolution();
    ASSERT_EQ(img.spotresols.size(), r.nshell);
    EXPECT_EQ(img.spotresols.back(), resols.back());
  }
  // N = 26, 8 quantiles: indices (i + 1) * 26 / 8 - 1 = 2, 5, 8, 12, 15, 18, 21, 25.
  Kelvo::diffimage img;
  make_geometry(img);
  add_spots(img, descending(26, 19.0, 0.5));
  img.imgresolution();
  EXPECT_EQ(img.spotresols,
            (std::vector<double>{18.0, 16.5, 15.0, 13.0, 11.5, 10.0, 8.5, 6.5}));
}

// 26 resolutions whose 8 quantiles have the given values of d^-3, with
// fillers between them that keep the order.
std::vector<double> sample_with_quantiles(const std::vector<double>& q) {
  const int picks[8] = {2, 5, 8, 12, 15, 18, 21, 25};
  std::vector<double> d(8);
  for (int i = 0; i < 8; ++i) d[i] = std::pow(q[i], -1.0 / 3.0);
  std::vector<double> out(26);
  out[0] = d[0] + 1.0;
  out[1] = d[0] + 0.5;
  for (int i = 0; i < 8; ++i) {
    out[picks[i]] = d[i];
    if (i == 0) continue;
    const int gap = picks[i] - picks[i - 1];
    for (int j = 1; j < gap; ++j) out[picks[i - 1] + j] = d[i - 1] + (d[i] - d[i - 1]) * j / gap;
  }
  return out;
}

TEST(ImgResolution, MethodOneAndRadialAnomalyWorkedExamples) {
  // Worked by hand, in units of 1e-3 for q = d^-3:
  // 1) q = 1, 2, 4.2, 5, 6, 6.5, 7.3, 7.5: slopes 1, 1.6, 1.33, 1.25, 1.1,
  //    1.05, 0.93; J = 2; deviations 0, 0.6, 0 -> K = 1, sd = sqrt(0.08),
  //    cut 0.317; e[2] = 0 is below it, K stays 1. f1 = 1 - 1/7; 16 of the
  //    28 slope pairs drop: f2 = 16/28.
  // 2) q = 1, 2.4, 4.5, 7, 8.2, 9, 9.5, 9.8: slopes 1.4, 1.75, 2, 1.8, 1.6,
  //    1.417, 1.257; J = 3; deviations 0, 0.6, 0.5, 0 -> K = 1, sd = 0.277,
  //    cut 0.323; e[2] passes and K moves to 2. f1 = 1 - 2/7; f2 = 14/28.
  struct row {
    const char* name;
    std::vector<double> q;
    int knee;
    double anomaly;
  } rows[] = {
      {"knee at the largest deviation", {1, 2, 4.2, 5, 6, 6.5, 7.3, 7.5}, 1,
       (6.0 / 7.0 + 16.0 / 28.0) / 2.0},
      {"knee moved outward by the walk", {1, 2.4, 4.5, 7, 8.2, 9, 9.5, 9.8}, 2,
       (5.0 / 7.0 + 14.0 / 28.0) / 2.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> q = r.q;
    for (double& v : q) v *= 1e-3;
    Kelvo::diffimage img;
    make_geometry(img);
    add_spots(img, sample_with_quantiles(q));
    img.imgresolution();
    ASSERT_EQ(img.spotresols.size(), 8u);
    EXPECT_NEAR(img.resol_limit1, std::pow(q[r.knee], -1.0 / 3.0), 1e-9);
    EXPECT_NEAR(img.radial_anomaly, r.anomaly, 1e-12);
  }
}

// A sample from 10.0 down to 2.9 Å with counts[i] values in shell i of a
// division into counts.size() shells (each value at its shell's centre in
// d^-3; the 10.0 itself lies in shell 0, the 2.9 in none).
std::vector<double> sample_with_shell_counts(const std::vector<int>& counts) {
  const double lo = std::pow(10.1, -3.0), hi = std::pow(3.0, -3.0);
  const double step = (hi - lo) / counts.size();
  std::vector<double> out = {10.0};
  for (std::size_t i = 0; i < counts.size(); ++i)
    for (int k = (i == 0 ? 1 : 0); k < counts[i]; ++k)
      out.push_back(std::pow(lo + (i + 0.5) * step, -1.0 / 3.0));
  out.push_back(2.9);
  return out;
}

TEST(ImgResolution, MethodTwoShells) {
  enum outcome { ten, two, bound };
  struct row {
    const char* name;
    std::vector<int> counts;
    outcome expected;
    int bound_index;  // resol_limit2 = shellresols[bound_index]
  } rows[] = {
      {"base 4", {4, 4, 20, 1, 1, 1, 1, 0}, ten, 0},
      {"base 5: threshold 0, the outermost shell qualifies", {5, 5, 20, 1, 1, 1, 1, 0}, bound, 6},
      {"threshold 1 reached in shell 5", {10, 10, 20, 2, 2, 1, 0, 0}, bound, 4},
      {"strong shell 0, no later shell reaches the threshold",
       [] { std::vector<int> c(30, 1); c[0] = 50; c[1] = 0; return c; }(), two, 0},
      {"threshold 2 reached in shell 10 only",
       [] { std::vector<int> c(30, 1); c[0] = 50; c[1] = 0; c[10] = 3; return c; }(), bound, 9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    make_geometry(img);
    add_spots(img, sample_with_shell_counts(r.counts));
    img.imgresolution();
    ASSERT_EQ(img.shellspots, r.counts);
    EXPECT_NEAR(img.shellresols.back(), 3.0, 1e-9);
    switch (r.expected) {
      case ten: EXPECT_EQ(img.resol_limit2, 10.0); break;
      case two: EXPECT_EQ(img.resol_limit2, 2.0); break;
      case bound: EXPECT_NEAR(img.resol_limit2, img.shellresols[r.bound_index], 1e-12); break;
    }
  }
}

}  // namespace

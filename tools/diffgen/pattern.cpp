// Draws a synthetic diffraction pattern: background with Poisson noise and a
// beamstop shadow, ice rings, Bragg spots of a rotating cubic crystal, and
// optional saturated spots and hot pixels.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "diffgen/diffgen.h"

namespace diffgen {

const std::vector<double> ice_spacings = {3.897, 3.669, 3.441, 2.671, 2.249,
                                          2.07,  1.947, 1.918, 1.883};

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

// Spots are recorded while a reciprocal-lattice point is within half this
// spread of the Ewald sphere, so the oscillation records a few more spots.
constexpr double mosaic_spread_deg = 0.5;
constexpr double ice_sigma_px = 1.75;     // radial width of an ice ring
constexpr double shadow_mean = 3.0;       // counts behind the beamstop
constexpr double min_spot_separation = 6.0;  // pixels between spot centres
constexpr int max_index = 100;            // bounds the lattice walk for huge cells

// splitmix64: small, fast and good enough for noise; one stream per purpose so
// that, for instance, adding an ice ring leaves the crystal as it was.
class rng {
 public:
  explicit rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Standard normal by Box-Muller; the second value of each pair is kept.
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double u1 = 1.0 - uniform();  // in (0, 1]: log stays finite
    const double u2 = uniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * pi * u2);
    has_spare_ = true;
    return radius * std::cos(2.0 * pi * u2);
  }
  // Index in [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(uniform() * n); }

 private:
  std::uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

// Poisson deviate: Knuth's product of uniforms for small means, a rounded
// normal approximation above (exact enough for counts of 25 and more).
std::int64_t poisson(rng& r, double mean) {
  if (!(mean > 0.0)) return 0;
  if (mean < 25.0) {
    const double limit = std::exp(-mean);
    std::int64_t k = 0;
    double product = r.uniform();
    while (product > limit) {
      ++k;
      product *= r.uniform();
    }
    return k;
  }
  const double value = std::floor(mean + std::sqrt(mean) * r.normal() + 0.5);
  if (value <= 0.0) return 0;
  if (value >= 4e18) return static_cast<std::int64_t>(4e18);
  return static_cast<std::int64_t>(value);
}

// Detector geometry in pixel units. Pixel i spans [i, i + 1) pixel widths from
// the detector edge, so its centre lies at i + 0.5; coordinates here are
// measured from pixel centres, and the beam at mm position b sits at b/size - 0.5.
// A beam at a pixel centre is then found again by truncating b/size.
struct geometry {
  double beam_x = 0;  // along the slow index, pixels
  double beam_y = 0;  // along the fast index, pixels
  double pixel_size = 0;
  double distance = 0;
  double wavelength = 0;
  bool valid = false;  // pixel size, distance and wavelength usable

  // Radius in pixels at which resolution d (Å) is recorded; -1 when no pixel can.
  double radius_of(double d) const {
    const double sin_theta = wavelength / (2.0 * d);
    if (!(sin_theta > 0.0) || sin_theta >= std::sqrt(0.5)) return -1.0;
    return distance * std::tan(2.0 * std::asin(sin_theta)) / pixel_size;
  }
  // Resolution (Å) at a radius in pixels.
  double resolution_at(double radius) const {
    const double two_theta = std::atan(radius * pixel_size / distance);
    const double s = std::sin(two_theta / 2.0);
    return s > 0.0 ? wavelength / (2.0 * s) : std::numeric_limits<double>::infinity();
  }
};

double beam_position(double beam_mm, int extent, double pixel_size) {
  if (beam_mm < 0.0) return extent / 2;  // centre of the middle pixel
  return beam_mm / pixel_size - 0.5;
}

geometry make_geometry(const pattern& p) {
  geometry g;
  g.valid = std::isfinite(p.pixel_size) && p.pixel_size > 0 && std::isfinite(p.distance) &&
            p.distance > 0 && std::isfinite(p.wavelength) && p.wavelength > 0;
  g.pixel_size = g.valid ? p.pixel_size : 1.0;
  g.distance = p.distance;
  g.wavelength = p.wavelength;
  g.beam_x = beam_position(p.beam_x, p.nslow, g.pixel_size);
  g.beam_y = beam_position(p.beam_y, p.nfast, g.pixel_size);
  if (!std::isfinite(g.beam_x) || !std::isfinite(g.beam_y)) {
    g.beam_x = p.nslow / 2;
    g.beam_y = p.nfast / 2;
  }
  return g;
}

// The beamstop: a disc around the beam and an arm of half its radius in
// width, running from the beam to the high-x edge.
struct beamstop {
  double x = 0, y = 0, radius = 0, arm_half_width = 0;

  bool shades(double px, double py, double margin) const {
    if (radius <= 0.0) return false;
    const double dx = px - x, dy = py - y;
    const double reach = radius + margin;
    if (dx * dx + dy * dy <= reach * reach) return true;
    return dx >= 0.0 && std::fabs(dy) <= arm_half_width + margin;
  }
};

// Background mean at squared radius r2 (pixels²): falls to 40 % far out.
struct background_profile {
  double level = 0, falloff_r2 = 1;
  double mean(double r2) const { return level * (0.4 + 0.6 / (1.0 + r2 / falloff_r2)); }
};

struct ice_ring {
  double radius;  // pixels
  double peak;    // counts at the ring's centre line
};

// Background, shadow and ice rings, sampled pixel by pixel in buffer order.
void draw_background(const pattern& p, const geometry& g, const beamstop& stop,
                     const std::vector<ice_ring>& rings, rng& noise, image& img) {
  background_profile profile;
  profile.level = std::max(0.0, p.background);
  const double falloff = 0.35 * 0.5 * (p.nslow + p.nfast);
  profile.falloff_r2 = std::max(1.0, falloff * falloff);
  const double ring_reach = 5.0 * ice_sigma_px;
  const double ring_scale = -1.0 / (2.0 * ice_sigma_px * ice_sigma_px);

  std::int32_t* pixel = img.pixels.data();
  for (int i = 0; i < p.nslow; ++i) {
    const double dx = i - g.beam_x;
    for (int j = 0; j < p.nfast; ++j, ++pixel) {
      const double dy = j - g.beam_y;
      if (stop.shades(i, j, 0.0)) {
        *pixel = static_cast<std::int32_t>(poisson(noise, shadow_mean));
        continue;
      }
      const double r2 = dx * dx + dy * dy;
      double mean = profile.mean(r2);
      if (!rings.empty()) {
        const double r = std::sqrt(r2);
        for (const ice_ring& ring : rings) {
          const double offset = r - ring.radius;
          if (std::fabs(offset) < ring_reach) mean += ring.peak * std::exp(offset * offset * ring_scale);
        }
      }
      *pixel = static_cast<std::int32_t>(std::min<std::int64_t>(poisson(noise, mean), INT32_MAX));
    }
  }
}

struct site {
  double x, y;  // pixel position
  double d;     // resolution, Å
};

// A uniformly random rotation (from a random unit quaternion), as a matrix.
void random_orientation(rng& r, double u[3][3]) {
  const double u1 = r.uniform(), u2 = r.uniform(), u3 = r.uniform();
  const double a = std::sqrt(1.0 - u1) * std::sin(2 * pi * u2);
  const double b = std::sqrt(1.0 - u1) * std::cos(2 * pi * u2);
  const double c = std::sqrt(u1) * std::sin(2 * pi * u3);
  const double w = std::sqrt(u1) * std::cos(2 * pi * u3);
  u[0][0] = 1 - 2 * (b * b + c * c);
  u[0][1] = 2 * (a * b - c * w);
  u[0][2] = 2 * (a * c + b * w);
  u[1][0] = 2 * (a * b + c * w);
  u[1][1] = 1 - 2 * (a * a + c * c);
  u[1][2] = 2 * (b * c - a * w);
  u[2][0] = 2 * (a * c - b * w);
  u[2][1] = 2 * (b * c + a * w);
  u[2][2] = 1 - 2 * (a * a + b * b);
}

// Every reciprocal-lattice point of resolution d_limit or coarser that crosses
// the Ewald sphere while the crystal turns from osc_start to osc_start +
// osc_range about the x axis (the slow direction, normal to the beam). The
// beam runs along +z with wave vector (0, 0, 1/λ); a point p is in reflecting
// position when p_z = -λ|p|²/2. Each crossing projects along k = p + k0 onto
// the detector; points that land off the detector or in the shadow are dropped.
std::vector<site> bragg_sites(const pattern& p, const geometry& g, const beamstop& stop,
                              double d_limit, rng& r) {
  double u[3][3];
  random_orientation(r, u);
  std::vector<site> sites;
  const double cell = p.cell;
  if (!(cell > 0.0) || !std::isfinite(cell) || !(d_limit > 0.0)) return sites;

  const double lambda = g.wavelength;
  const double k0 = 1.0 / lambda;
  const double dstar_max2 = 1.0 / (d_limit * d_limit);
  const int hmax = static_cast<int>(std::min<double>(max_index, std::floor(cell / d_limit)));
  const double phi_lo = (p.osc_start - 0.5 * mosaic_spread_deg) * deg;
  const double phi_span = (std::max(0.0, p.osc_range) + mosaic_spread_deg) * deg;
  const double mm_per_px = g.pixel_size;

  for (int h = -hmax; h <= hmax; ++h) {
    for (int k = -hmax; k <= hmax; ++k) {
      for (int l = -hmax; l <= hmax; ++l) {
        const double len2 = (double(h) * h + double(k) * k + double(l) * l) / (cell * cell);
        if (len2 == 0.0 || len2 > dstar_max2) continue;
        const double px = (u[0][0] * h + u[0][1] * k + u[0][2] * l) / cell;
        const double py = (u[1][0] * h + u[1][1] * k + u[1][2] * l) / cell;
        const double pz = (u[2][0] * h + u[2][1] * k + u[2][2] * l) / cell;
        // Turning by phi about x: z(phi) = py sin(phi) + pz cos(phi) = a cos(phi - psi).
        const double a = std::hypot(py, pz);
        if (a < 1e-12) continue;
        const double c = -lambda * len2 / (2.0 * a);
        if (c < -1.0 || c > 1.0) continue;
        const double psi = std::atan2(py, pz);
        const double delta = std::acos(c);
        for (double phi : {psi + delta, psi - delta}) {
          double from_start = std::fmod(phi - phi_lo, 2 * pi);
          if (from_start < 0) from_start += 2 * pi;
          if (from_start > phi_span) continue;
          const double yr = py * std::cos(phi) - pz * std::sin(phi);
          const double zr = py * std::sin(phi) + pz * std::cos(phi);
          const double kz = zr + k0;
          if (kz <= 0.0) continue;
          const double x = g.beam_x + g.distance * px / kz / mm_per_px;
          const double y = g.beam_y + g.distance * yr / kz / mm_per_px;
          if (!(x >= 0.0 && x <= p.nslow - 1.0 && y >= 0.0 && y <= p.nfast - 1.0)) continue;
          if (stop.shades(x, y, 3.0)) continue;
          sites.push_back({x, y, 1.0 / std::sqrt(len2)});
        }
      }
    }
  }
  return sites;
}

// Keeps chosen sites at least min_spot_separation apart, with a grid of cells
// of that size holding linked lists of the sites taken so far.
class separation_grid {
 public:
  separation_grid(int nslow, int nfast)
      : cols_(nfast / static_cast<int>(min_spot_separation) + 1),
        rows_(nslow / static_cast<int>(min_spot_separation) + 1),
        head_(static_cast<std::size_t>(cols_) * rows_, -1) {}

  bool is_free(double x, double y) const {
    const int ci = cell_of(x), cj = cell_of(y);
    for (int i = std::max(0, ci - 1); i <= std::min(rows_ - 1, ci + 1); ++i) {
      for (int j = std::max(0, cj - 1); j <= std::min(cols_ - 1, cj + 1); ++j) {
        for (int s = head_[static_cast<std::size_t>(i) * cols_ + j]; s >= 0; s = next_[s]) {
          const double dx = taken_[s].first - x, dy = taken_[s].second - y;
          if (dx * dx + dy * dy < min_spot_separation * min_spot_separation) return false;
        }
      }
    }
    return true;
  }
  void take(double x, double y) {
    const std::size_t cell = static_cast<std::size_t>(cell_of(x)) * cols_ + cell_of(y);
    taken_.emplace_back(x, y);
    next_.push_back(head_[cell]);
    head_[cell] = static_cast<int>(taken_.size()) - 1;
  }

 private:
  static int cell_of(double v) { return static_cast<int>(v / min_spot_separation); }
  int cols_, rows_;
  std::vector<int> head_;
  std::vector<int> next_;
  std::vector<std::pair<double, double>> taken_;
};

struct spot_plan {
  std::vector<site> normal;
  std::vector<site> saturated;
};

// Picks spots in random order from the sites: saturated ones from within the
// fade resolution first, then up to max_spots ordinary ones. Saturated spots
// that the lattice cannot supply are placed at random inside the fade radius.
spot_plan choose_spots(const pattern& p, const geometry& g, const beamstop& stop,
                       std::vector<site> sites, rng& r) {
  for (std::size_t i = sites.size(); i > 1; --i) std::swap(sites[i - 1], sites[r.below(i)]);

  spot_plan plan;
  const std::size_t want_normal = static_cast<std::size_t>(std::max(0, p.max_spots));
  const std::size_t want_saturated = static_cast<std::size_t>(std::max(0, p.saturated_spots));
  separation_grid grid(p.nslow, p.nfast);
  for (const site& s : sites) {
    if (plan.normal.size() == want_normal && plan.saturated.size() == want_saturated) break;
    if (!grid.is_free(s.x, s.y)) continue;
    if (plan.saturated.size() < want_saturated && s.d > p.fade_resolution) {
      plan.saturated.push_back(s);
    } else if (plan.normal.size() < want_normal) {
      plan.normal.push_back(s);
    } else {
      continue;
    }
    grid.take(s.x, s.y);
  }

  double reach = g.valid ? g.radius_of(p.fade_resolution) : -1.0;
  if (!(reach > 0.0)) reach = 0.5 * std::max(p.nslow, p.nfast);
  for (int attempt = 0; plan.saturated.size() < want_saturated && attempt < 1000; ++attempt) {
    const double radius = reach * std::sqrt(r.uniform());
    const double angle = 2 * pi * r.uniform();
    const double x = g.beam_x + radius * std::cos(angle);
    const double y = g.beam_y + radius * std::sin(angle);
    if (!(x >= 0.0 && x <= p.nslow - 1.0 && y >= 0.0 && y <= p.nfast - 1.0)) continue;
    if (stop.shades(x, y, 3.0) || !grid.is_free(x, y)) continue;
    plan.saturated.push_back({x, y, g.valid ? g.resolution_at(radius) : 0.0});
    grid.take(x, y);
  }
  return plan;
}

// Adds a Poisson-sampled 2-D Gaussian of the given peak and sigma, clipped to
// overload. Sums of Poisson counts are Poisson, so this equals sampling the
// summed mean once.
void add_spot(image& img, rng& noise, double cx, double cy, double peak, double sigma,
              std::int64_t overload) {
  const int reach = static_cast<int>(std::ceil(4.0 * sigma));
  const int i0 = std::max(0, static_cast<int>(cx) - reach);
  const int i1 = std::min(img.nslow - 1, static_cast<int>(cx) + reach + 1);
  const int j0 = std::max(0, static_cast<int>(cy) - reach);
  const int j1 = std::min(img.nfast - 1, static_cast<int>(cy) + reach + 1);
  const double scale = -1.0 / (2.0 * sigma * sigma);
  for (int i = i0; i <= i1; ++i) {
    for (int j = j0; j <= j1; ++j) {
      const double dx = i - cx, dy = j - cy;
      const double mean = peak * std::exp((dx * dx + dy * dy) * scale);
      if (mean < 0.01) continue;
      std::int32_t& pixel = img.pixels[static_cast<std::size_t>(i) * img.nfast + j];
      const std::int64_t sum = pixel + poisson(noise, mean);
      pixel = static_cast<std::int32_t>(std::min(sum, std::max<std::int64_t>(overload, pixel)));
    }
  }
}

// Share of the reflections that still show at resolution d: about 1 well
// inside the fade resolution, a few per cent at it and none a little beyond.
double fade_factor(double d, double fade_resolution) {
  if (!(fade_resolution > 0.0)) return 1.0;
  const double exponent = 40.0 * (fade_resolution / d - 1.0) + 3.0;
  return 1.0 / (1.0 + std::exp(std::min(exponent, 700.0)));
}

std::vector<ice_ring> ice_ring_radii(const pattern& p, const geometry& g) {
  std::vector<ice_ring> rings;
  if (!g.valid) return rings;
  for (double d : p.ice_rings) {
    const double radius = g.radius_of(d);
    if (radius > 0.0 && std::isfinite(radius)) rings.push_back({radius, std::max(0.0, p.ice_strength)});
  }
  return rings;
}

// The finest resolution worth walking the lattice to: a little beyond the
// fade resolution, but never beyond the detector's far corner or 2θ = 90°.
double lattice_limit(const pattern& p, const geometry& g) {
  const double far_x = std::max(g.beam_x, p.nslow - 1 - g.beam_x);
  const double far_y = std::max(g.beam_y, p.nfast - 1 - g.beam_y);
  double limit = g.resolution_at(std::hypot(far_x, far_y));
  if (p.fade_resolution > 0.0) limit = std::max(limit, p.fade_resolution / 1.1);
  return std::max(limit, g.wavelength / std::sqrt(2.0) * (1.0 + 1e-9));
}

}  // namespace

double beam_mm(double beam, int extent, double pixel_size) {
  return beam < 0.0 ? (extent / 2 + 0.5) * pixel_size : beam;
}

void make_low_count(pattern& p) {
  p.background = 1.5;
  p.spot_peak = 150.0;
  p.ice_strength = 3.0;
}

image make_pattern(const pattern& p) {
  image img;
  if (p.nslow <= 0 || p.nfast <= 0) return img;
  img.nslow = p.nslow;
  img.nfast = p.nfast;
  img.pixels.assign(static_cast<std::size_t>(p.nslow) * p.nfast, 0);

  const std::uint64_t seed = p.seed;
  rng noise(seed * 0x2545F4914F6CDD1DULL + 1);
  rng crystal(seed * 0x2545F4914F6CDD1DULL + 2);
  rng extras(seed * 0x2545F4914F6CDD1DULL + 3);

  const geometry g = make_geometry(p);
  beamstop stop;
  stop.x = g.beam_x;
  stop.y = g.beam_y;
  stop.radius = std::max(0, p.beamstop_radius);
  stop.arm_half_width = std::max(1.0, 0.25 * stop.radius);

  draw_background(p, g, stop, ice_ring_radii(p, g), noise, img);

  const std::int64_t overload = std::max(0, p.overload);
  if (g.valid) {
    const spot_plan plan =
        choose_spots(p, g, stop, bragg_sites(p, g, stop, lattice_limit(p, g), crystal), crystal);
    const double sigma = std::max(0.3, p.spot_sigma);
    // Beyond the fade resolution spots thin out rather than merely dim, as
    // on a real frame where fewer and fewer reflections rise above the
    // background: each is kept with the fade factor as its probability.
    for (const site& s : plan.normal) {
      if (crystal.uniform() >= fade_factor(s.d, p.fade_resolution)) continue;
      const double peak = p.spot_peak * crystal.uniform(0.3, 1.5);
      add_spot(img, noise, s.x, s.y, peak, sigma, overload);
    }
    // Wider and four times over the overload value: a patch of clipped pixels.
    for (const site& s : plan.saturated) {
      add_spot(img, noise, s.x, s.y, 4.0 * static_cast<double>(overload), 1.6 * sigma, overload);
    }
  }

  for (int n = 0; n < p.hot_pixels; ++n) {
    img.pixels[extras.below(img.pixels.size())] = static_cast<std::int32_t>(overload);
  }
  for (std::int32_t& v : img.pixels) v = static_cast<std::int32_t>(std::min<std::int64_t>(v, overload));
  return img;
}

}  // namespace diffgen

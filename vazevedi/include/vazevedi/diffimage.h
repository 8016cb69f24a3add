#ifndef VAZEVEDI_DIFFIMAGE_H_
#define VAZEVEDI_DIFFIMAGE_H_

// The analysis library: one object holds the geometry, pixels, parameters and
// every result of the analysis of one diffraction image. The driver reuses it
// image after image: set_imageheader, set_imagedata, process, then the
// reports read its members directly.
//
// Images are [x][y]: x is the first index (0 .. width-1), y the second
// (0 .. height-1). Radii are in pixels from the integer beam position, mostly
// squared (pixels^2); resolutions are d-spacings in the wavelength's unit (Å).

#include <cstdint>
#include <list>
#include <vector>

namespace Kelvo {

// A pixel: maxima, spot and patch pixels, and marked points (where `value`
// holds a mark code instead of the pixel value).
struct point {
  int x;
  int y;
  int value;
  double sig;  // signal height at (x, y)

  point() : x(0), y(0), value(0), sig(0.0) {}
  point(int x_, int y_, int value_) : x(x_), y(y_), value(value_), sig(0.0) {}
  point(int x_, int y_, int value_, double sig_) : x(x_), y(y_), value(value_), sig(sig_) {}
};

// A spot, or an overloaded patch (which fills only the two pixel lists).
struct spot {
  std::list<point> bodypixels;    // the pixels of the spot; its size is the area
  std::list<point> borderpixels;  // pixels just outside that stopped the growth
  std::list<point> maximas;       // local maxima among the body pixels
  point peak;                     // the strongest of those maxima
  double peakresol = 0.0;         // resolution at the peak, Å
  double maxradius = 0.0;         // largest peak-to-border distance, pixels
  double minradius = 0.0;         // smallest peak-to-border distance, pixels
  double shape = 0.0;             // minradius / maxradius
  int nneighbor = 0;              // number of neighbouring spots
};

// Orders spots by the x of their peaks (strict).
struct cmpspotx {
  bool operator()(const spot& a, const spot& b) const { return a.peak.x < b.peak.x; }
};

// An ice ring; `icerings` holds them innermost first, never overlapping.
struct icering {
  double innerr2;     // inner radius squared, pixels^2
  double outerr2;     // outer radius squared, pixels^2
  double lowerresol;  // resolution at the outer radius, Å (the smaller value)
  double upperresol;  // resolution at the inner radius, Å (the larger value)
  double strength;    // signal height at the strength percentile
};

// One flag per pixel, [x][y], for the region growth of spots and patches;
// one bit each, so that a map of a large image takes an eighth of a byte
// per pixel of fresh memory.
class visitmap {
 public:
  visitmap(int width, int height)
      : height_(height), words_((static_cast<std::size_t>(width) * height + 63) / 64, 0) {}
  bool test(int x, int y) const {
    const std::size_t i = index(x, y);
    return ((words_[i >> 6] >> (i & 63)) & 1u) != 0;
  }
  void set(int x, int y) {
    const std::size_t i = index(x, y);
    words_[i >> 6] |= std::uint64_t{1} << (i & 63);
  }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(x) * height_ + y;
  }
  int height_;
  std::vector<std::uint64_t> words_;
};

class diffimage {
 public:
  // --- limits of the analysis ---
  static constexpr int max_scan_passes = 3;  // entries of scanbox_size and bg_upper
  static constexpr int min_sample_extent = 40;  // the underload sample's bands need 40 pixels

  // --- parameters (defaults from the constructor; persist across images) ---
  int underload;               // pixel value at or below which a pixel is no background
  int overload;                // pixel values at or above it are overloaded
  int imgmargin;               // pixels left out along each image edge
  int scanbox_num;             // number of classification passes
  int scanbox_size[3];         // box edge per pass, pixels
  double bg_upper[3];          // per pass: background only below this signal height
  double diffr_lower;          // signal height above which a pixel counts as diffraction
  int icering_width;           // ring width of the ice-ring search, pixels
  double icering_resol_hi;     // resolution where the ice-ring search begins, Å
  double icering_resol_lo;     // resolution where the ice-ring search ends, Å
  double icering_cutoff[2];    // signal-height cutoffs, one per ring percentile
  double icering_pctl[2];      // the two percentiles (fractions) tested per ring
  double icering_strength_pctl;  // percentile (fraction) giving a ring its strength
  int spotarea_min;            // smallest accepted spot area, pixels
  double spotdist_factor;      // distance factor of the neighbouring-spot test
  double respow;               // exponent of the resolution binning
  // Classification, the ice-ring search and the search for maxima may use
  // four-lane vectors where the processor has them (AVX2); false keeps them
  // to what every x86-64 processor has. The results are the same either way.
  bool wide_vectors = true;

  // --- geometry of the current image ---
  double pixel_size;  // mm
  double distance;    // crystal to detector, mm
  double wavelength;  // Å
  double pxldist2;    // (pixel_size / distance)^2
  double osc_start;   // degrees, as the header gives it
  double osc_range;   // degrees
  double beam_x;      // mm
  double beam_y;      // mm
  int beam_xpx;       // beam centre, pixels (truncated toward zero)
  int beam_ypx;
  int width;          // number of x positions
  int height;         // number of y positions
  int firstx;         // scan area, both corners included
  int lastx;
  int firsty;
  int lasty;

  // --- pixel arrays, [x][y] ---
  std::vector<std::vector<int>> pixelvalue;
  std::vector<std::vector<double>> signalheight;
  // Pixels that are no measurement (module gaps, bad pixels), element
  // x * height + y, non-zero = masked; empty when no pixel is masked.
  std::vector<std::uint8_t> pixelmask;

  // --- results ---
  std::list<point> maximas;          // local maxima, opposite to the scan order
  std::list<spot> spots;             // ascending peak x after the neighbour search
  std::list<spot> overloadpatches;
  std::vector<icering> icerings;     // innermost first
  std::vector<double> spotresols;    // resolution quantiles, coarse to fine
  std::vector<double> shellresols;   // fine-side bound of each shell
  std::vector<int> shellspots;       // spot count per shell
  double resol_limit1;               // resolution limit by method 1, Å
  double resol_sd_factor;            // sd multiplier of method 1
  double radial_anomaly;             // 0 .. 1
  double resol_limit2;               // resolution limit by method 2, Å
  double shell_frac;                 // threshold fraction of method 2

  diffimage();
  ~diffimage();

  void set_imageheader(double pixel_size, double distance, double wavelength,
                       double osc_start, double osc_range, double beam_x, double beam_y);
  // REQUIRES: `pixels` holds width * height values, element x * height + y;
  // `mask`, when not null, as many bytes in the same order (non-zero =
  // masked). Masked pixels take no part in the analysis; a null or all-zero
  // mask gives exactly the analysis of an image without one.
  void set_imagedata(const int* pixels, int width, int height,
                     const std::uint8_t* mask = nullptr);
  // set_imagedata in its two steps: the pixels and mask copied and the
  // underload found, then the signal heights set to zero. A caller that
  // frees the pixels' source between them never holds the source and the
  // heights at once. Both must run before process().
  void set_pixels(const int* pixels, int width, int height, const std::uint8_t* mask = nullptr);
  void clear_signalheight();
  // Column x of the mask (indexed by y); null when no pixel is masked.
  const std::uint8_t* mask_column(int x) const {
    return pixelmask.empty() ? nullptr : pixelmask.data() + static_cast<std::size_t>(x) * height;
  }
  bool masked(int x, int y) const {
    const std::uint8_t* column = mask_column(x);
    return column != nullptr && column[y] != 0;
  }
  int process();
  // Drops the image's pixels, heights, mask and results; the memory of the
  // pixel columns is kept for the next image.
  void cleardata();
  // The smallest width and height the analysis can work on with the current
  // scan boxes and margin: the largest box of the passes that run inside the
  // margins, and never less than min_sample_extent.
  int min_image_extent() const;

  // Analysis stages, run by process() in this order.
  int get_underload() const;
  void pxlclassify();
  void pxlclassify_scanbox(int x0, int x1, int y0, int y1, double bound);
  void search_icerings();
  bool pixelisonice(int x, int y) const;
  void search_maximas();
  void search_spots();
  void search_border_spot(int x, int y, spot& s, visitmap& visited);
  void search_overloadpatches();
  void search_border_overload(int x, int y, spot& patch, visitmap& visited);
  void search_neighbor_spots();
  void imgresolution();

  // Geometry conversions (valid once set_imageheader has run).
  double resol_to_r2(double resol) const;
  double r2_to_resol(double r2) const;
  double xy2resol(double x, double y) const;
  double twotheta_to_resol(double twotheta) const;

 private:
  // The pixel columns of the last image, kept by cleardata for the next
  // one, which fills them again. The heights are freed instead: the next
  // image's reader takes their room before its heights are made, so that
  // a run of images of one size takes no fresh memory after the first.
  std::vector<std::vector<int>> spare_pixelvalue_;
};

}  // namespace Kelvo

#endif  // VAZEVEDI_DIFFIMAGE_H_

// The MOSFLM spot list: the fixed-column layout, which spots are candidates,
// and the rank windows on area and peak signal height.

#include "products/mosflm_spots.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "file_bytes.h"

namespace {

// Compared as exact text because the layout is fixed-column. It holds only for the values in
// set_geometry, so the two have to change together.
const std::string header_2048 =
    "        2048        2048 0.10000000    1.000000    0.000000\n"
    "           1           1\n"
    "  102.40000  102.50000\n";
const std::string terminator_and_closing =
    "    -999.00   -999.00 -999.000 -999.000      -999.0    -999.0\n"
    "   2048  2048    0.1000    1\n";

// A 2048 x 2048 image of 0.1 mm pixels, oscillation 0 .. 1 degree.
void set_geometry(Kelvo::diffimage& img) {
  img.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 102.4, 102.5);
  img.width = 2048;
  img.height = 2048;
}

// Filled by position, so reordering the fields changes the meaning of the rows below. The defaults
// pass the shape checks: one maximum, no neighbour and a peak value under the overload value.
struct spot_params {
  int x, y;
  int area;
  double sig;
  int maxima = 1;
  int nneighbor = 0;
  int peak_value = 1000;
};

Kelvo::spot make_spot(const spot_params& params) {
  Kelvo::spot s;
  // The area is given as the number of body pixels, all at the same place. Their height of 4.0
  // differs from the peak's, so a line showing 12.3 must have taken it from the peak.
  for (int i = 0; i < params.area; ++i) s.bodypixels.emplace_back(params.x, params.y, 500, 4.0);
  for (int i = 0; i < params.maxima; ++i) s.maximas.emplace_back(params.x, params.y, 500, 4.0);
  s.peak = Kelvo::point(params.x, params.y, params.peak_value, params.sig);
  s.nneighbor = params.nneighbor;
  return s;
}

std::string write_to_string(const Kelvo::diffimage& img) {
  temp_dir dir;
  const std::string path = dir.file("frame_001.spot.txt");
  {
    // The inner block closes the stream, so its buffer is written out before read_file opens the
    // path.
    std::ofstream out(path);
    write_mosflm(out, img);
  }
  return read_file(path);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The X field (mm) of every spot line, in file order.
std::vector<std::string> written_x(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  std::vector<std::string> xs;
  // Skips the three header lines and the two closing ones. The bound is i + 2 < size because size
  // - 2 would wrap round for a text of fewer than two lines.
  for (std::size_t i = 3; i + 2 < lines.size(); ++i) xs.push_back(lines[i].substr(0, 11));
  return xs;
}

TEST(MosflmSpots, LayoutOfHeaderSpotLineTerminatorAndClosing) {
  Kelvo::diffimage img;
  set_geometry(img);
  img.spots.push_back(make_spot({100, 20, 9, 12.34}));
  // Peak centre (100.5, 20.5) pixels = (10.05, 2.05) mm; half range and mid
  // angle 0.5 degree.
  EXPECT_EQ(write_to_string(img),
            header_2048 + "      10.05      2.05    0.500    0.500        12.3       0.1\n" +
                terminator_and_closing);
}

TEST(MosflmSpots, NoSpotsGivesFiveLines) {
  Kelvo::diffimage img;
  set_geometry(img);
  EXPECT_EQ(write_to_string(img), header_2048 + terminator_and_closing);
}

TEST(MosflmSpots, LeavesStreamFixedRightWithLastPrecision) {
  Kelvo::diffimage img;
  set_geometry(img);
  temp_dir dir;
  std::ofstream out(dir.file("a.spot.txt"));
  // Starts from the opposite settings, so the checks pass only if the writer sets fixed and right
  // itself. The precision left behind is that of 0.1000 in the closing line.
  out << std::scientific << std::left;
  write_mosflm(out, img);
  EXPECT_EQ(out.flags() & std::ios_base::floatfield, std::ios_base::fixed);
  EXPECT_EQ(out.flags() & std::ios_base::adjustfield, std::ios_base::right);
  EXPECT_EQ(out.precision(), 4);
}

TEST(MosflmSpots, OnlyWellShapedSpotsAreCandidates) {
  struct row {
    const char* name;
    spot_params params;
    bool written;
  };
  // Each row holds a single spot, which the rank windows keep, so only the shape checks decide: at
  // most one maximum, no positive neighbour count and a peak below 65535.
  const row rows[] = {
      {"two maxima", {7, 3, 9, 7.0, 2, 0, 1000}, false},
      {"one neighbour", {7, 3, 9, 7.0, 1, 1, 1000}, false},
      {"peak at the overload value", {7, 3, 9, 7.0, 1, 0, 65535}, false},
      {"peak one below overload", {7, 3, 9, 7.0, 1, 0, 65534}, true},
      {"negative neighbour count", {7, 3, 9, 7.0, 1, -1, 1000}, true},
      {"no maxima listed", {7, 3, 9, 7.0, 0, 0, 1000}, true},
  };
  const std::string spot_line =
      "       0.75      0.35    0.250   10.250         7.0       0.1\n";
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_geometry(img);
    // Start 10 and range 0.5 give a half range of 0.25 and a mid angle of 10.25, so swapped
    // columns would show; with 0 .. 1 both are 0.500.
    img.osc_start = 10.0;
    img.osc_range = 0.5;
    img.spots.push_back(make_spot(r.params));
    const std::string middle = r.written ? spot_line : "";
    EXPECT_EQ(write_to_string(img), header_2048 + middle + terminator_and_closing);
  }
}

// Two candidates: both ranks are 0, so only the smallest area and the
// smallest signal pass (ties included).
TEST(MosflmSpots, TwoCandidatesKeepTheSmallestOfBoth) {
  struct row {
    const char* name;
    int area_a;
    double sig_a;
    int area_b;
    double sig_b;
    std::vector<std::string> xs;
  };
  // In the first row the least area, 8, is in the second spot and the least signal, 5.0, in the
  // first, so neither spot passes both tests and none is written.
  const row rows[] = {
      {"smallest area and smallest signal in different spots", 10, 5.0, 8, 9.0, {}},
      {"one spot has both minima", 8, 3.0, 10, 9.0, {"       0.15"}},
      {"tie in signal", 10, 5.0, 8, 5.0, {"       0.25"}},
      {"equal spots both pass", 8, 5.0, 8, 5.0, {"       0.15", "       0.25"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_geometry(img);
    img.spots.push_back(make_spot({1, 1, r.area_a, r.sig_a}));
    img.spots.push_back(make_spot({2, 1, r.area_b, r.sig_b}));
    EXPECT_EQ(written_x(write_to_string(img)), r.xs);
  }
}

// n candidates of ranks 0 .. n-1 (area = rank + 1 at x = rank), listed from
// the largest down, with non-candidates of small area mixed in that must not
// shift the ranks. The written ones are ranks lo .. hi.
TEST(MosflmSpots, RankWindows) {
  struct row {
    const char* name;
    int n;
    bool sig_reversed;  // signal = n - rank instead of rank + 1
    // The spots are listed from the largest rank down, so first_x is the upper end of the window
    // and count is first_x - last_x + 1, as in 768 - 468 + 1 = 301.
    int first_x, last_x, count;
  };
  const row rows[] = {
      {"one candidate", 1, false, 0, 0, 1},
      {"21: ranks 0 .. 19", 21, false, 19, 0, 20},
      {"315: ranks 10 .. 308", 315, false, 308, 10, 299},
      {"316: 300/316 of the ranks, 10 .. 309", 316, false, 309, 10, 300},
      {"1000: ranks 468 .. 768", 1000, false, 768, 468, 301},
      // Area window ranks 468 .. 768; signal window takes signals 469 .. 769,
      // that is ranks 231 .. 531: both hold for ranks 468 .. 531.
      {"1000, signal reversed: windows apply independently", 1000, true, 531, 468, 64},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_geometry(img);
    for (int rank = r.n - 1; rank >= 0; --rank) {
      const double sig = r.sig_reversed ? r.n - rank : rank + 1;
      img.spots.push_back(make_spot({rank, 5, rank + 1, sig}));
      // Area 1 and signal 0.5 would put these at the bottom of both rankings if they were counted;
      // two neighbours or three maxima rule them out. With n = 21 there are twelve of them.
      if (rank % 4 == 0) {
        img.spots.push_back(make_spot({rank, 6, 1, 0.5, 1, 2, 1000}));
        img.spots.push_back(make_spot({rank, 7, 1, 0.5, 3, 0, 1000}));
      }
    }
    const std::vector<std::string> xs = written_x(write_to_string(img));
    // Stops here on a wrong count, because front() and back() must not be called on an empty list.
    ASSERT_EQ(static_cast<int>(xs.size()), r.count);
    std::ostringstream first, last;
    first << std::fixed << std::setprecision(2) << std::setw(11) << (r.first_x + 0.5) * 0.1;
    last << std::fixed << std::setprecision(2) << std::setw(11) << (r.last_x + 0.5) * 0.1;
    EXPECT_EQ(xs.front(), first.str());
    EXPECT_EQ(xs.back(), last.str());
  }
}

TEST(MosflmSpots, CommonFileCollectsImagesOneAfterAnother) {
  temp_dir dir;
  const std::string path = dir.file("all.spot.txt");
  Kelvo::diffimage img;
  set_geometry(img);
  img.spots.push_back(make_spot({100, 20, 9, 12.34}));
  for (int image = 0; image < 2; ++image) {
    // Append mode keeps the first block when the file is opened again. The spots are cleared after
    // the first write, so the second block has to be complete without any.
    std::ofstream out(path, std::ios::app);
    write_mosflm(out, img);
    img.spots.clear();
  }
  EXPECT_EQ(read_file(path),
            header_2048 + "      10.05      2.05    0.500    0.500        12.3       0.1\n" +
                terminator_and_closing + header_2048 + terminator_and_closing);
}

}  // namespace

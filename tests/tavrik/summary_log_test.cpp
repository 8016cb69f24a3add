// The console summary line and the image log: whole lines with their exact
// columns, on small hand-built analysis results.

#include "products/summary_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// Describes a spot by the values the statistics depend on; make_spot turns it into a Kelvo::spot,
// which the tests push onto an image for run_summarize. area and maxima say how many list entries
// to create, while nneighbor and shape are copied as given. A peak_value below 65535 lets the spot
// into the statistics. With one maximum and no neighbour it counts as single there, so {20, 1, 0,
// 0.9, 1000} is a single spot of 20 pixels.
struct spot_params {
  int area;
  int maxima;
  int nneighbor;
  double shape;
  int peak_value;
};

// Area and number of maxima are expressed through list lengths: area 20 gives 20 body pixels. The
// pixel positions and their value 500 are filler. Shape is set directly instead of being derived
// from the pixels, so a row can pair any area with any shape, infinity included.
Kelvo::spot make_spot(const spot_params& params) {
  Kelvo::spot s;
  for (int i = 0; i < params.area; ++i) s.bodypixels.emplace_back(100 + i, 200, 500, 5.0);
  for (int i = 0; i < params.maxima; ++i) s.maximas.emplace_back(100 + i, 200, 500, 5.0);
  s.peak = Kelvo::point(100, 200, params.peak_value, 8.0);
  s.nneighbor = params.nneighbor;
  s.shape = params.shape;
  return s;
}

// Body and border pixels share one position, so whether the patch lies on an ice ring comes down
// to that single point. The area is the number of body pixels, even though they all have the same
// coordinates.
Kelvo::spot make_patch(int area, int border_x, int border_y) {
  Kelvo::spot patch;
  for (int i = 0; i < area; ++i) patch.bodypixels.emplace_back(border_x, border_y, 65535);
  patch.borderpixels.emplace_back(border_x, border_y, 100);
  return patch;
}

// Takes the upper bound first, as the log prints it, but the aggregate stores the lower bound
// first. make_ring(3.92, 3.85, 0.5) becomes {0.0, 0.0, 3.85, 3.92, 0.5} and is logged as
// <3.92,3.85>; swapping the two would turn the ring inside out.
Kelvo::icering make_ring(double upper, double lower, double strength) {
  return Kelvo::icering{0.0, 0.0, lower, upper, strength};
}

// An analysed image without any result: image facts, the default parameters
// and an undetermined resolution.
void set_empty_results(Kelvo::diffimage& img) {
  // The ice-ring test builds on these numbers: 102.4 / 0.1 puts the beam at pixel 1024 in both
  // directions, and (0.1 / 100.0) squared is its pxldist2 of 1e-6.
  img.set_imageheader(0.1, 100.0, 1.0, 0.0, 1.0, 102.4, 102.4);
  img.width = 1500;
  img.height = 2000;
  img.underload = 37;
  img.resol_limit1 = 10.0;
  img.resol_limit2 = 10.0;
  img.radial_anomaly = 1.0;
}

// Matches the overload value in parameter_block. A peak at 65535 is left out of the statistics,
// while one at 65534 still counts.
const int overload = 65535;

// Six spots: three single ones (areas 20, 10, 25), one with two maxima, one
// with a neighbour, and one with an overloaded peak that counts nowhere.
void set_typical_results(Kelvo::diffimage& img) {
  set_empty_results(img);
  for (int i = 0; i < 9; ++i) img.maximas.emplace_back(i, i, 100);
  for (const spot_params& params : std::vector<spot_params>{{20, 1, 0, 0.9, 1000},
                                                      {10, 1, 0, 0.5, 1000},
                                                      {30, 2, 0, 0.7, 1000},
                                                      {18, 1, 1, 0.3, 1000},
                                                      {25, 1, 0, 0.6, 1000},
                                                      {40, 3, 2, 0.2, overload}}) {
    img.spots.push_back(make_spot(params));
  }
  // The stronger ring, 1.3, determines the ice-ring figures: MaxStrength 1.30 and a summary of 1.3
  // / 0.3 = 4.33, written as 4.
  img.icerings = {make_ring(3.92, 3.85, 0.5), make_ring(2.27, 2.24, 1.3)};
  // Patch borders near the image corner, far outside both rings.
  img.overloadpatches = {make_patch(4, 10, 10), make_patch(7, 12, 12)};
  // Two decimals make the different roundings visible: the console shows 2.4 and 2.1, the log 2.37
  // and 2.12.
  img.resol_limit1 = 2.37;
  img.resol_limit2 = 2.12;
  img.radial_anomaly = 0.25;
  img.spotresols = {8.0, 4.0, 3.0, 2.0};
  img.shellresols = {6.0, 3.5, 2.8, 2.2};
  // One count per entry of shellresols. The empty third shell checks that a zero count still gets
  // a plot row, and the fourth shell takes no part in the plot's scale.
  img.shellspots = {10, 20, 0, 40};
}

// What one call of summarize left behind: the text sent to std::cout, the content of the log file,
// and the stream's format state, read before cout_capture puts the old state back.
struct summary_output {
  std::string console;
  std::string log;
  std::ios_base::fmtflags cout_flags;
  std::streamsize cout_precision;
};

// Captures std::cout around one call and restores its buffer and format.
class cout_capture {
 public:
  // Calling rdbuf with a new buffer installs it and returns the previous one, so a single
  // expression both redirects the stream and saves what the destructor needs.
  cout_capture() : saved_buf_(std::cout.rdbuf(text_.rdbuf())), saved_flags_(std::cout.flags()),
                   saved_precision_(std::cout.precision()) {}
  // The destructor body runs before text_ is destroyed, so std::cout never keeps a pointer to a
  // dead buffer. It also runs when the captured call throws, which keeps later tests and their
  // output unaffected.
  ~cout_capture() {
    std::cout.rdbuf(saved_buf_);
    std::cout.flags(saved_flags_);
    std::cout.precision(saved_precision_);
  }
  std::string text() const { return text_.str(); }

 private:
  // Has to stay declared ahead of saved_buf_: members are initialised in declaration order, and
  // the initialiser of saved_buf_ already uses this stream's buffer.
  std::ostringstream text_;
  std::streambuf* saved_buf_;
  std::ios_base::fmtflags saved_flags_;
  std::streamsize saved_precision_;
};

// Runs summarize once with a prepared std::cout and a log in a temporary folder, then collects
// both outputs. With open_log false it passes a null log pointer and creates no file, so the
// returned log text is empty.
summary_output run_summarize(const Kelvo::diffimage& img, int spotbasearea = 16,
                             bool open_log = true) {
  temp_dir dir;
  const std::string path = dir.file("frame_001.log");
  summary_output out;
  {
    // The inner block sets the order: the log stream is closed and flushed at its end, before the
    // file is read back, and std::cout is restored there too.
    cout_capture capture;
    // Formats a previous writer may have left behind.
    std::cout << std::scientific << std::left << std::setprecision(6);
    userdata settings;
    // The one setting a test can vary. All others keep their defaults, which parameter_block
    // spells out.
    settings.spotbasearea = spotbasearea;
    std::ofstream log;
    if (open_log) log.open(path);
    summarize(img, settings, open_log ? &log : nullptr, "frame_001.img");
    // Text, flags and precision are read while the capture is alive; after the block they would
    // describe the restored stream.
    out.console = capture.text();
    out.cout_flags = std::cout.flags();
    out.cout_precision = std::cout.precision();
  }
  // If no log was opened, this open fails and the copy below inserts nothing, which leaves out.log
  // empty.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  out.log = text.str();
  return out;
}

// Empty lines are kept, but a final newline adds no extra entry: "a\n\nb\n" gives {"a", "", "b"}.
// Tests that count lines from the end rely on this.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reverses split_lines for text that ends in a newline. Since the last line gets its newline too,
// a whole-log comparison also checks how the log ends.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The log line that starts with `label`, or "" when there is none.
std::string line_starting(const std::string& log, const std::string& label) {
  for (const std::string& line : split_lines(log)) {
    // A prefix test: a line shorter than the label simply compares unequal, and the first match
    // wins.
    if (line.compare(0, label.size(), label) == 0) return line;
  }
  // The callers compare the result with a full expected line, so a missing line fails the
  // expectation there.
  return "";
}

// A plot row's bar: the "o" right-justified in a field of `width`.
std::string bar(int width) { return std::string(width > 1 ? width - 1 : 0, ' ') + "o"; }

// Fixed text that follows the summary with or without results. Its leading empty entry is the
// blank line after the last ice-ring line.
const std::vector<std::string> legend = {
    "",
    "legend:",
    "3* (Spot#, MedArea, MultiMax%, BaseSize%, Neighbor%, MedShape, Quality)",
    "4* (ResolLimit_method_1, ResolLimit_method_2, RadialAnomaly)",
    "5* (MaxArea, OnIceRing)",
    "6* (Number, MaxStrength, Summary)",
};

// Image 2000 high and 1500 wide, underload 37, the default parameters.
const std::vector<std::string> parameter_block = {
    "",
    "----------------------------------------",
    "Image facts and processing parameters:",
    "----------------------------------------",
    "image height:                             2000",
    "image width:                              1500",
    "overload pixelvalue:                     65535",
    "underload pixelvalue (calculated):          37",
    "image margin ignored                        20",
    "box-size for local scan:                   101    51    51",
    "upper intensity for background:           1.50  2.00  2.50",
    "lower intensity for diffraction:          3.50",
    "spot area lower bound:                       5",
    "spot min distance factor:                 1.20",
    "ring width in ice-ring finding:              4",
    "ice-ring intensity percentiles:             45%   80%",
    "ice-ring intensity cutoffs:               0.00  1.50",
    "ice-ring strength intensity percentile:     20%",
    "ice-ring search resolution lower bound:   1.00",
    "ice-ring search resolution upper bound:   8.00",
    "",
};

// Joins the report's sections in the order given, so a test can leave out the plots simply by not
// listing them.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SummaryLog, WritesConsoleLineAndWholeReport) {
  Kelvo::diffimage img;
  set_typical_results(img);
  const summary_output out = run_summarize(img);

  // M = 6, Ns = 3, Nn = 1; areas {20, 10, 25} -> 20; shapes of the two
  // singles of at least 16 pixels {0.9, 0.6} -> the upper middle 0.9.
  // Quality = 5 * ((1 - 0.45 / 0.3) + 0.55 / 0.2 * 2/3) = 6.67 -> 6.
  const std::string console =
      "  #Spot:    6  SpotQual:  6  Resol:  2.4, 2.1   IceRing:  2, 4   MaxOverPatch:   7";
  // Checks the expected literal itself, so that a column lost while editing it is noticed apart
  // from a fault in the output.
  EXPECT_EQ(console.size(), 82u);
  EXPECT_EQ(out.console, console + "\n");

  // The percentages of item 3 follow from the counts: MultiMax is (6 - 3) / 6 = 50%, BaseSize is 2
  // of 3 single spots = 67%, and Neighbor is 1 / 3 = 33%. Item 5 shows the larger patch, 7 pixels
  // rather than 4.
  const std::vector<std::string> summary = {
      "frame_001.img",
      "",
      "----------------------------------------",
      "Image summary",
      "----------------------------------------",
      "1) total number of local maximas             9",
      "2) total number of spots                     6",
      "3) spot quality                              6    20    50%   67%   33% 0.90     6",
      "4) resolution boundary                    2.37  2.12  0.25",
      "5) overloaded patch                          7    no",
      "6) icerings                                  2  1.30     4",
      "   location of ice-rings <resol bounds> <3.92,3.85> <2.27,2.24> ",
  };
  // Parentheses matter here: with braces, 46 and '-' would be taken as two characters instead of a
  // count and a fill character.
  const std::string dashes46(46, '-');
  // Quantile scale 80 / 2^-3 = 640: bars 1.25, 10, 23.7 and 80.
  const std::vector<std::string> resolution_plot = {
      dashes46,
      "Plot of spots resolution:",
      dashes46,
      "       D respow | pow(resol)   Plot",
      dashes46,
      "  8.0000  0.00 | o",
      "  4.0000  0.02 | " + bar(10),
      "  3.0000  0.04 | " + bar(23),
      "  2.0000  0.12 | " + bar(80),
      "",
  };
  // ref = 0.3 * 10 + 0.4 * 20 + 0.3 * 0 = 11, scale 80 / 11: bars 72.7,
  // 145.5, 0 and 290.9; bars beyond 80 are not cut.
  const std::vector<std::string> shell_plot = {
      "",
      "",
      dashes46,
      "Plot of spots counts by shell:",
      dashes46,
      "       D #spot | Spot #   Plot",
      dashes46,
      "  6.0000    10 | " + bar(72),
      "  3.5000    20 | " + bar(145),
      "  2.8000     0 | o",
      "  2.2000    40 | " + bar(290),
      "",
  };
  // Comparing the complete file catches wrong section order, stray blank lines and extra text as
  // well as wrong values.
  EXPECT_EQ(out.log, join_lines(concat({summary, legend, parameter_block, resolution_plot,
                                        shell_plot})));
  // run_summarize starts std::cout as scientific, left-justified and with precision 6. Fixed,
  // right and 1 must therefore come from summarize itself and not from the stream's earlier state.
  EXPECT_EQ(out.cout_flags & std::ios_base::floatfield, std::ios_base::fixed);
  EXPECT_EQ(out.cout_flags & std::ios_base::adjustfield, std::ios_base::right);
  EXPECT_EQ(out.cout_precision, 1);
}

// Without spots, rings or patches the numbers must come out as zeros although the ratios have zero
// denominators. The ring location line and both plots are missing altogether.
TEST(SummaryLog, EmptyResultsWriteZerosNoRingLocationAndNoPlots) {
  Kelvo::diffimage img;
  set_empty_results(img);
  const summary_output out = run_summarize(img);

  EXPECT_EQ(out.console,
            "  #Spot:    0  SpotQual:  0  Resol: 10.0, 10.0  IceRing:  0, 0   MaxOverPatch:   0\n");
  // Item 5 ends in six blanks: with no patch there is neither "yes" nor "no", but the column keeps
  // its width. The ice-ring summary is 0 here, so the lower limit of 1 applies just when there is
  // a ring.
  const std::vector<std::string> summary = {
      "frame_001.img",
      "",
      "----------------------------------------",
      "Image summary",
      "----------------------------------------",
      "1) total number of local maximas             0",
      "2) total number of spots                     0",
      "3) spot quality                              0     0     0%    0%    0% 0.00     0",
      "4) resolution boundary                   10.00 10.00  1.00",
      "5) overloaded patch                          0      ",
      "6) icerings                                  0  0.00     0",
  };
  // The log ends with the parameter block's empty line.
  EXPECT_EQ(out.log, join_lines(concat({summary, legend, parameter_block})));
}

// The summary figure is the largest strength divided by 0.3, truncated and held between 1 and 10.
// The strength printed beside it is not clamped, so 4.0 is logged as 4.00 next to a summary of 10.
TEST(SummaryLog, IceRingSummaryIsClampedToOneToTen) {
  struct row {
    const char* name;
    std::vector<double> strengths;
    const char* console_part;
    const char* log_line;
  };
  // The console parts run on into the next label, which pins the padding as well: "1, 1   Max" and
  // "2, 10  Max" have the same length because the summary is left-justified in its column.
  const row rows[] = {
      {"0.2 -> 0.67, raised to 1", {0.2}, "IceRing:  1, 1   Max",
       "6) icerings                                  1  0.20     1"},
      {"4.0 -> 13.3, lowered to 10", {0.3, 4.0}, "IceRing:  2, 10  Max",
       "6) icerings                                  2  4.00    10"},
      {"largest of three, 1.5 -> 5", {1.5, 0.9, -2.0}, "IceRing:  3, 5   Max",
       "6) icerings                                  3  1.50     5"},
      {"negative strength: MaxStrength stays 0", {-1.0}, "IceRing:  1, 1   Max",
       "6) icerings                                  1  0.00     1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_empty_results(img);
    // The bounds are the same for all rings, so the rows differ in number and strength alone.
    for (double strength : r.strengths) img.icerings.push_back(make_ring(5.0, 4.5, strength));
    const summary_output out = run_summarize(img);
    EXPECT_NE(out.console.find(r.console_part), std::string::npos) << out.console;
    EXPECT_EQ(line_starting(out.log, "6) icerings"), r.log_line);
  }
}

TEST(SummaryLog, SpotStatistics) {
  // An infinite shape makes the quality infinite, so it has to be limited to 10 before any
  // conversion to int, which is undefined for infinity.
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char* name;
    std::vector<spot_params> spots;
    int spotbasearea;
    const char* console_prefix;
    const char* values;  // line 3 after its 40-character label
  };
  const row rows[] = {
      // M = 4, Ns = 1: 5 * ((1 - 0.7 / 0.3) - 0.25 / 0.2) = -12.9.
      {"quality below 0 is written as 0",
       {{20, 1, 0, 0.1, 1000}, {12, 3, 0, 0.5, 1000}}, 16,
       "  #Spot:    2  SpotQual:  0", "     2    20    75%  100%    0% 0.10     0"},
      // 5 * (1.1667 + 0.6 / 0.2) = 20.8.
      {"quality above 10 is written as 10",
       {{20, 1, 0, 0.9, 1000}, {30, 1, 0, 0.95, 1000}}, 16,
       "  #Spot:    2  SpotQual: 10", "     2    30     0%  100%    0% 0.95    10"},
      // 5 * (1.1667 + 0.15 / 0.2) = 9.58.
      {"quality truncated toward zero", {{20, 1, 0, 0.5, 1000}}, 16,
       "  #Spot:    1  SpotQual:  9", "     1    20     0%  100%    0% 0.50     9"},
      {"overloaded peak counts in Spot# only",
       {{20, 1, 0, 0.5, 1000}, {50, 4, 3, 0.9, overload}}, 16,
       "  #Spot:    2  SpotQual:  9", "     2    20     0%  100%    0% 0.50     9"},
      // M = 5, Ns = 1, Nn = 1: 5 * ((1 - 0.75 / 0.3) + 0.75) = -3.75.
      {"peak one below overload counts",
       {{20, 1, 0, 0.5, 1000}, {50, 4, 3, 0.9, overload - 1}}, 16,
       "  #Spot:    2  SpotQual:  0", "     2    20    80%  100%  100% 0.50     0"},
      {"every peak overloaded: ratios 0, quality 0", {{50, 1, 0, 0.9, overload}}, 16,
       "  #Spot:    1  SpotQual:  0", "     1     0     0%    0%    0% 0.00     0"},
      {"no single spot: MedArea 0, ratios over Ns 0, quality 0",
       {{20, 2, 1, 0.9, 1000}, {30, 1, 2, 0.9, 1000}}, 16,
       "  #Spot:    2  SpotQual:  0", "     2     0   100%    0%    0% 0.00     0"},
      // 5 * (1.1667 - 1.75 * 0) = 5.83.
      {"no single spot reaches the base area: MedShape 0",
       {{10, 1, 0, 0.8, 1000}, {12, 1, 0, 0.9, 1000}}, 16,
       "  #Spot:    2  SpotQual:  5", "     2    12     0%    0%    0% 0.00     5"},
      // Areas {40, 10, 30, 20} -> 30; shapes {0.6, 0.8, 0.9} -> 0.8; M = 9,
      // Ns = 4, Nn = 5: MultiMax 5/9, Neighbor 5/4; quality 5.01.
      {"even count takes the upper middle; Neighbor above 100%",
       {{40, 1, 0, 0.6, 1000},
        {10, 1, 0, 0.7, 1000},
        {30, 1, 0, 0.8, 1000},
        {20, 1, 0, 0.9, 1000},
        {25, 1, 1, 0.5, 1000},
        {25, 1, 1, 0.5, 1000},
        {25, 1, 1, 0.5, 1000},
        {25, 1, 1, 0.5, 1000},
        {25, 1, 1, 0.5, 1000}},
       16, "  #Spot:    9  SpotQual:  5", "     9    30    56%   75%  125% 0.80     5"},
      {"area equal to spotbasearea is a base spot", {{16, 1, 0, 0.9, 1000}}, 16,
       "  #Spot:    1  SpotQual: 10", "     1    16     0%  100%    0% 0.90    10"},
      {"area one below spotbasearea is not", {{16, 1, 0, 0.9, 1000}}, 17,
       "  #Spot:    1  SpotQual:  5", "     1    16     0%    0%    0% 0.00     5"},
      {"spot without border: infinite shape", {{20, 1, 0, inf, 1000}}, 16,
       "  #Spot:    1  SpotQual: 10", "     1    20     0%  100%    0%  inf    10"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_empty_results(img);
    for (const spot_params& params : r.spots) img.spots.push_back(make_spot(params));
    const summary_output out = run_summarize(img, r.spotbasearea);
    // The prefix ends after the quality: 13 characters for the spot count with its label and 14
    // for SpotQual. What follows belongs to other tests.
    EXPECT_EQ(out.console.substr(0, 27), r.console_prefix);
    // Appending the values to the padded label checks the column positions together with the
    // numbers.
    EXPECT_EQ(line_starting(out.log, "3) spot quality"),
              std::string("3) spot quality                         ") + r.values);
  }
}

// The only test that relies on the ice-ring lookup of the analysis library.
TEST(SummaryLog, OnIceRingTestsTheFirstOfTheLargestPatches) {
  // Beam at pixel (1024, 1024), pxldist2 1e-6, wavelength 1: a pixel 300
  // pixels out lies at 3.44 A, inside the ring 3.3 .. 3.6; one 100 pixels
  // out lies at 10.0 A, outside it.
  const int on_ice_x = 1324;
  // 100 pixels from the beam along the first coordinate; the second stays at 1024, so the distance
  // is just the difference in x.
  const int off_ice_x = 1124;
  struct row {
    const char* name;
    int first_area, first_x, second_area, second_x;
    const char* expected;
  };
  // The first two rows hold the same two patches in opposite order, so only the choice of the
  // first one on equal area can explain the different answers. In the third, the larger patch
  // comes second and must still win.
  const row rows[] = {
      {"tie: the first patch is off ice", 3, off_ice_x, 3, on_ice_x,
       "5) overloaded patch                          3    no"},
      {"tie: the first patch is on ice", 3, on_ice_x, 3, off_ice_x,
       "5) overloaded patch                          3   yes"},
      {"the smaller patch on ice does not count", 2, on_ice_x, 3, off_ice_x,
       "5) overloaded patch                          3    no"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_empty_results(img);
    img.icerings = {make_ring(3.6, 3.3, 1.0)};
    // Probes with the ring and pixel the rows use. The skip leaves the test function at once, and
    // as the ring is the same for all rows, this happens before any expectation is checked.
    if (!img.pixelisonice(on_ice_x, 1024)) GTEST_SKIP() << "ice-ring lookup not available";
    img.overloadpatches = {make_patch(r.first_area, r.first_x, 1024),
                           make_patch(r.second_area, r.second_x, 1024)};
    const summary_output out = run_summarize(img);
    EXPECT_EQ(line_starting(out.log, "5) overloaded patch"), r.expected);
  }
}

// The reference is 0.3, 0.4 and 0.3 times the first three counts. Above 1 the scale is 80 /
// reference, otherwise 8. For {5, 0, 0, 1} the reference is 1.5, so the bars are 5 * 53.3 = 266
// and 53 after truncation.
TEST(SummaryLog, ShellPlotScale) {
  struct row {
    const char* name;
    std::vector<int> counts;
    std::vector<int> bars;
  };
  const row rows[] = {
      {"first three shells empty: scale 8", {0, 0, 0, 10}, {0, 0, 0, 80}},
      {"ref exactly 1.0 is not above 1: scale 8", {1, 1, 1, 5}, {8, 8, 8, 40}},
      {"ref 1.5: scale 80 / 1.5", {5, 0, 0, 1}, {266, 0, 0, 53}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Kelvo::diffimage img;
    set_empty_results(img);
    img.spotresols = {4.0, 3.0, 2.0};
    img.shellresols = {5.0, 4.0, 3.0, 2.5};
    img.shellspots = r.counts;
    const std::vector<std::string> lines = split_lines(run_summarize(img).log);
    // Stepping five lines back from the end is undefined on a shorter list, so the test stops here
    // in that case.
    ASSERT_GE(lines.size(), 5u);
    // The log ends with the four shell rows and an empty line; this range takes the rows and drops
    // the empty line.
    const std::vector<std::string> rows_written(lines.end() - 5, lines.end() - 1);
    const char* bounds[] = {"  5.0000", "  4.0000", "  3.0000", "  2.5000"};
    for (int i = 0; i < 4; ++i) {
      std::ostringstream count;
      // The width applies to the next insertion alone, which is the count, and gives the plot's
      // six-character column.
      count << std::setw(6) << r.counts[i];
      // A count of 0 still expects the "o", since bar(0) and bar(1) are the same.
      EXPECT_EQ(rows_written[i], bounds[i] + count.str() + " | " + bar(r.bars[i]));
    }
  }
}

// The log is optional: a null pointer must neither suppress the console line nor change the format
// left on std::cout. The line is the one the full report test expects for the same image.
TEST(SummaryLog, ClosedLogStillWritesConsoleLine) {
  Kelvo::diffimage img;
  set_typical_results(img);
  const summary_output out = run_summarize(img, 16, false);
  EXPECT_EQ(out.console,
            "  #Spot:    6  SpotQual:  6  Resol:  2.4, 2.1   IceRing:  2, 4   MaxOverPatch:   7\n");
  EXPECT_EQ(out.log, "");
  EXPECT_EQ(out.cout_flags & std::ios_base::floatfield, std::ios_base::fixed);
  EXPECT_EQ(out.cout_flags & std::ios_base::adjustfield, std::ios_base::right);
  EXPECT_EQ(out.cout_precision, 1);
}

}  // namespace

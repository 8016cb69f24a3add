#ifndef TESTS_REPORT_SWEEP_ROWS_H_
#define TESTS_REPORT_SWEEP_ROWS_H_

// Result rows shaped like tavrik's --json output for a made-up sweep, and
// the report page's embedded data block read back from its file.

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_bytes.h"

// A sweep of `frames` single images: diffraction fades in the middle third
// (fewer spots, coarser limits), ice rings in frames 5, 6 and 25, no spot in
// frame 16, frame 10 unreadable and frame 20 skipped (for 30 frames; larger
// sweeps repeat the pattern every 30). Marked pictures are named in
// `picture_dir`.
inline std::vector<nlohmann::ordered_json> sweep_rows(int frames, const std::string& picture_dir) {
  std::vector<nlohmann::ordered_json> rows;
  for (int i = 0; i < frames; ++i) {
    const int n = i % 30 + 1;
    char stem[32];
    std::snprintf(stem, sizeof stem, "sweep_%05d", i + 1);
    const bool unreadable = n == 10;
    const bool skipped = n == 20;
    const bool ok = !unreadable && !skipped;
    const double fade = 1 - 0.8 * std::exp(-std::pow((n - 15.5) / 4.0, 2));
    const int spots = n == 16 ? 0 : static_cast<int>(400 * fade);
    const bool ice = n == 5 || n == 6 || n == 25;
    const double resolution = 2.0 + 3.0 * (1 - fade) + 0.001 * n;
    nlohmann::ordered_json row;
    row["file"] = std::string(stem) + ".img";
    row["frame"] = nullptr;
    row["index"] = i;
    row["total"] = frames;
    row["status"] = unreadable ? "unreadable" : skipped ? "skipped" : "ok";
    row["message"] = unreadable ? nlohmann::ordered_json("not a known image format")
                     : skipped  ? nlohmann::ordered_json("141 x 141 pixels at least are needed")
                                : nlohmann::ordered_json();
    auto figure = [&](nlohmann::ordered_json value) { return ok ? value : nlohmann::ordered_json(); };
    row["spots"] = figure(spots);
    row["spot_quality"] = figure(spots / 40);
    row["resolution_1"] = figure(resolution + 0.1);
    row["resolution_2"] = figure(resolution);
    row["ice_rings"] = figure(ice ? 2 : 0);
    row["ice_ring_max_strength"] = figure(ice ? 3.25 : 0.0);
    row["ice_ring_summary"] = figure(ice ? 4 : 0);
    row["max_overload_patch"] = figure((n * 7) % 50);
    row["local_maxima"] = figure(900 + n);
    row["underload"] = figure(12);
    row["overload"] = figure(65535);
    row["pixel_size_mm"] = figure(0.1);
    row["distance_mm"] = figure(n < 15 ? 150.0 : 160.0);
    row["wavelength_a"] = figure(0.9795);
    row["beam_x_mm"] = figure(51.2);
    row["beam_y_mm"] = figure(51.25);
    row["outputs"] = nlohmann::ordered_json::array();
    if (ok) {
      row["outputs"].push_back(picture_dir + "/" + stem + ".log");
      row["outputs"].push_back(picture_dir + "/" + stem + ".spot.jpg");
      row["outputs"].push_back(picture_dir + "/" + stem + ".jpg");
    }
    row["output_errors"] = nlohmann::ordered_json::array();
    row["tavrik_version"] = "0.1.0";
    row["seconds"] = ok ? 0.125 : 0.001;
    rows.push_back(row);
  }
  return rows;
}

// The JSON block the page embeds (discarded, i.e. is_discarded(), when the
// page has none or it does not parse).
inline nlohmann::ordered_json embedded_data(const std::string& html_path) {
  const std::string page = read_file(html_path);
  const std::string open = "<script type=\"application/json\" id=\"tavrik-data\">";
  const std::size_t start = page.find(open);
  if (start == std::string::npos) return nlohmann::ordered_json::parse("", nullptr, false);
  const std::size_t from = start + open.size();
  const std::size_t end = page.find("</script>", from);
  return nlohmann::ordered_json::parse(page.substr(from, end - from), nullptr, false);
}

#endif  // TESTS_REPORT_SWEEP_ROWS_H_

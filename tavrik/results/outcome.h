#ifndef TAVRIK_OUTCOME_H_
#define TAVRIK_OUTCOME_H_

// What happened to one image (or frame of a stack), and the exit status of a
// run, from one table:
//
//   analysed, every product written            "ok"          0 when every image is like this
//   analysed, a product could not be written   "ok" with output_errors   2
//   not read (missing, unreadable, unknown format, corrupt)   "unreadable"   2
//   read but not analysed (too small, no pixel size or distance, beam absurdly far)  "skipped"  2
//   the analysis failed (out of memory, a worker process died)   "failed"   2
//
// Exit status 1 is a usage error, found before any file is touched.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class item_status { ok, unreadable, skipped, failed };

// The name of a status in the result rows.
inline const char* status_name(item_status status) {
  switch (status) {
    case item_status::ok:
      return "ok";
    case item_status::unreadable:
      return "unreadable";
    case item_status::skipped:
      return "skipped";
    case item_status::failed:
      return "failed";
  }
  return "failed";
}

constexpr int exit_all_well = 0;
constexpr int exit_usage_error = 1;
constexpr int exit_some_image_failed = 2;

// The figures of an analysed image, as the analysis computed them.
struct analysis_figures {
  long long spots = 0;
  int spot_quality = 0;
  double resolution_1 = 0.0;
  double resolution_2 = 0.0;
  long long ice_rings = 0;
  double ice_ring_max_strength = 0.0;
  int ice_ring_summary = 0;
  long long max_overload_patch = 0;
  long long local_maxima = 0;
  int underload = 0;
  int overload = 0;
};

// The geometry an image was analysed with; all empty when it was not analysed.
struct geometry_figures {
  std::optional<double> pixel_size_mm;
  std::optional<double> distance_mm;
  std::optional<double> wavelength_a;
  std::optional<double> beam_x_mm;
  std::optional<double> beam_y_mm;
};

struct item_outcome {
  item_status status = item_status::ok;
  std::string message;                      // empty: none
  std::optional<analysis_figures> figures;  // set once the analysis ran
  geometry_figures geometry;
  std::vector<std::string> outputs;        // files written for this image
  std::vector<std::string> output_errors;  // files that could not be written
  std::string common_spots;                // this image's part of the common spot file (-k9)
  double seconds = 0.0;
  // The series a streamed frame belongs to; empty for files.
  std::optional<std::int64_t> series_id;
  std::optional<std::string> series_unique_id;
};

// The exit status one image asks for: 0 only when it was analysed and every
// product was written.
inline int exit_status_of(const item_outcome& outcome) {
  const bool clean = outcome.status == item_status::ok && outcome.output_errors.empty();
  return clean ? exit_all_well : exit_some_image_failed;
}

#endif  // TAVRIK_OUTCOME_H_

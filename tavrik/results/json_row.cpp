// Building the result row of an item from its outcome.

#include "json_row.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "row_file_names.h"
#include "cli/version.h"

namespace {

using nlohmann::ordered_json;

// Builds a row by adding the same keys in the same order whatever the outcome, with null for an
// absent value. ordered_json keeps insertion order, so moving an assignment moves its key in the
// output. json_row takes the finishing time as an argument, and json_line turns the finished
// object into text.
template <typename T>
ordered_json value_or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A pointer to member lets one lambda read fields of different types. Without figures all of them
// become null, which keeps an image that was not analysed apart from one with 0 spots.
void add_figures(ordered_json& row, const std::optional<analysis_figures>& figures) {
  const auto field = [&figures](auto member) {
    return figures ? ordered_json((*figures).*member) : ordered_json(nullptr);
  };
  row["spots"] = field(&analysis_figures::spots);
  row["spot_quality"] = field(&analysis_figures::spot_quality);
  row["resolution_1"] = field(&analysis_figures::resolution_1);
  row["resolution_2"] = field(&analysis_figures::resolution_2);
  row["ice_rings"] = field(&analysis_figures::ice_rings);
  row["ice_ring_max_strength"] = field(&analysis_figures::ice_ring_max_strength);
  row["ice_ring_summary"] = field(&analysis_figures::ice_ring_summary);
  row["max_overload_patch"] = field(&analysis_figures::max_overload_patch);
  row["local_maxima"] = field(&analysis_figures::local_maxima);
  row["underload"] = field(&analysis_figures::underload);
  row["overload"] = field(&analysis_figures::overload);
}

// Starting from an explicit array makes an empty list come out as [] and not null.
ordered_json file_names(const std::vector<std::string>& names) {
  ordered_json list = ordered_json::array();
  for (const std::string& name : names) list.push_back(row_file_name(name));
  return list;
}

void add_geometry(ordered_json& row, const geometry_figures& g) {
  row["pixel_size_mm"] = value_or_null(g.pixel_size_mm);
  row["distance_mm"] = value_or_null(g.distance_mm);
  row["wavelength_a"] = value_or_null(g.wavelength_a);
  row["beam_x_mm"] = value_or_null(g.beam_x_mm);
  row["beam_y_mm"] = value_or_null(g.beam_y_mm);
}

}  // namespace

std::string utc_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part within the second: 1700000000123 gives 123. Both parts come from the
  // one clock reading, so they belong together.
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Continues over strftime's terminating null: 19 characters for a four-digit year, then ".123Z",
  // make 24.
  std::snprintf(text + length, sizeof text - length, ".%03lldZ", millis);
  return text;
}

ordered_json json_row(const work_item& item, std::size_t index, std::optional<std::size_t> total,
                      const item_outcome& outcome, const std::string& finished_at) {
  ordered_json row;
  row["file"] = row_file_name(item.file);
  // Frame 0 means the item has no frame number; the null makes the report's axis_name choose
  // "image".
  row["frame"] = item.frame != 0 ? ordered_json(item.frame) : ordered_json(nullptr);
  row["index"] = index;
  row["total"] = value_or_null(total);
  row["status"] = status_name(outcome.status);
  row["message"] = outcome.message.empty() ? ordered_json(nullptr) : ordered_json(outcome.message);
  add_figures(row, outcome.figures);
  add_geometry(row, outcome.geometry);
  row["outputs"] = file_names(outcome.outputs);
  row["output_errors"] = file_names(outcome.output_errors);
  row["tavrik_version"] = tavrik_version;
  row["seconds"] = outcome.seconds;
  row["series_id"] = value_or_null(outcome.series_id);
  row["series_unique_id"] = value_or_null(outcome.series_unique_id);
  row["finished_at"] = finished_at;
  return row;
}

std::string json_line(const ordered_json& row) {
  // Indent -1 keeps the object on one line, and line feeds inside strings are escaped, so the one
  // added here is the only one. The default error handler would throw on bytes that are not UTF-8.
  return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

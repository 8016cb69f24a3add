// Header facts and the short summary of a report, from its columns.

#include "report_summary.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>

using nlohmann::ordered_json;

namespace {

// Two entry points share the columns that report_data has put in plot order: describe_summary
// works from them alone, while describe_header also goes back to the rows for geometry and
// versions. Entries at one position in different columns belong to one frame, so the helpers pick
// a frame by position and name it by the "number" entry found there. Figures may be null, so their
// type is tested before they are read as numbers.
constexpr std::size_t ranked_frames = 3;

// Keys as json_row writes them: "overload" is filled there by add_figures, the other five by
// add_geometry.
const char* const geometry_keys[] = {"pixel_size_mm", "distance_mm", "wavelength_a",
                                     "beam_x_mm",     "beam_y_mm",   "overload"};

// The four known names start at 0 so that they are present, and come first, even when no row has
// them; other names follow as they turn up. Statuses ok, ok, null give ok 2, unreadable 0, skipped
// 0, failed 0, missing 1.
ordered_json count_statuses(const ordered_json& statuses) {
  ordered_json counts = {{"ok", 0}, {"unreadable", 0}, {"skipped", 0}, {"failed", 0}};
  for (const auto& status : statuses) {
    const std::string name = status.is_string() ? status.get<std::string>() : "missing";
    // Since C++17 the right side is evaluated first, so value() finds a new name absent and yields
    // 0. Were counts[name] created first, its null entry would not convert to a number.
    counts[name] = counts.value(name, 0) + 1;
  }
  return counts;
}

// Searches the groups made so far for each problem row, so groups stand in order of first
// appearance. A null status differs from "ok" and counts as a problem; two null messages are equal
// and share a group. Numbers 2 and 3, both failed with one message, give count 2 and numbers [2,
// 3].
ordered_json group_problems(const ordered_json& columns) {
  ordered_json problems = ordered_json::array();
  const ordered_json& statuses = columns["status"];
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i] == "ok") continue;
    const ordered_json& message = columns["message"][i];
    auto group = std::find_if(problems.begin(), problems.end(), [&](const ordered_json& p) {
      return p["status"] == statuses[i] && p["message"] == message;
    });
    if (group == problems.end()) {
      problems.push_back({{"status", statuses[i]}, {"message", message}, {"count", 0},
                          {"numbers", ordered_json::array()}});
      // push_back may move the array's elements, which invalidates iterators, so the new group is
      // looked up afresh.
      group = problems.end() - 1;
    }
    (*group)["count"] = (*group)["count"].get<long long>() + 1;
    (*group)["numbers"].push_back(columns["number"][i]);
  }
  return problems;
}

// The range of a figure over the analysed rows: a row not analysed may
// still carry header values its image was never analysed with (rows of
// older runs gave a skipped image's zero beam).
ordered_json value_range(const std::vector<ordered_json>& rows, const char* key) {
  bool any = false;
  double low = 0;
  double high = 0;
  for (const auto& row : rows) {
    // value() throws on anything but an object, hence the test before it. A row without a status
    // yields null here and is passed over.
    if (!row.is_object() || row.value("status", ordered_json()) != "ok") continue;
    const auto found = row.find(key);
    if (found == row.end() || !found->is_number()) continue;
    const double value = found->get<double>();
    // The first value replaces both initial zeros. Distances 150 and 200 give 150 to 200;
    // comparing with the zeros would leave the minimum at 0.
    low = any ? std::min(low, value) : value;
    high = any ? std::max(high, value) : value;
    any = true;
  }
  if (!any) return nullptr;
  return {{"min", low}, {"max", high}};
}

// The search through the list, rather than a sorted set, keeps the order in which versions first
// occur in the rows.
ordered_json distinct_versions(const std::vector<ordered_json>& rows) {
  ordered_json versions = ordered_json::array();
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const auto found = row.find("tavrik_version");
    if (found == row.end() || !found->is_string()) continue;
    if (std::find(versions.begin(), versions.end(), *found) == versions.end()) {
      versions.push_back(*found);
    }
  }
  return versions;
}

// Rows without a name all count as one empty name: "a", "a", null and null give 2.
std::size_t distinct_files(const ordered_json& files) {
  std::set<std::string> names;
  for (const auto& file : files) names.insert(file.is_string() ? file.get<std::string>() : "");
  return names.size();
}

// Frames whose figure under `key` passes `keep`, by x number.
template <typename Keep>
ordered_json frames_where(const ordered_json& columns, const char* key, Keep keep) {
  ordered_json numbers = ordered_json::array();
  const ordered_json& values = columns[key];
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A null figure never reaches `keep`, so a frame without figures is not listed as blank; only
    // a spot count of 0 is.
    if (values[i].is_number() && keep(values[i].get<double>())) {
      numbers.push_back(columns["number"][i]);
    }
  }
  return numbers;
}

}  // namespace

// Problems are taken from the columns so that their numbers come in plot order. Versions must come
// from the rows, as the columns do not hold them.
ordered_json describe_header(const std::vector<ordered_json>& rows, const ordered_json& columns) {
  ordered_json header = ordered_json::object();
  header["frames"] = rows.size();
  header["files"] = distinct_files(columns["file"]);
  header["status"] = count_statuses(columns["status"]);
  header["problems"] = group_problems(columns);
  ordered_json geometry = ordered_json::object();
  for (const char* key : geometry_keys) geometry[key] = value_range(rows, key);
  header["geometry"] = std::move(geometry);
  header["tavrik_versions"] = distinct_versions(rows);
  return header;
}

// Ranks by the smaller limit, then sorts once each way. Limits 2.1, none, 1.8, 2.1 for frames 1 to
// 4 give best 3, 1, 4 and worst 1, 4, 3; with so few ranked frames both lists name the same ones.
ordered_json describe_summary(const ordered_json& columns) {
  // (finer limit, position) for every frame with at least one limit.
  std::vector<std::pair<double, std::size_t>> ranked;
  const ordered_json& first = columns["resolution_1"];
  const ordered_json& second = columns["resolution_2"];
  for (std::size_t i = 0; i < first.size(); ++i) {
    const bool has_first = first[i].is_number();
    const bool has_second = second[i].is_number();
    if (!has_first && !has_second) continue;
    double finer = has_first ? first[i].get<double>() : second[i].get<double>();
    if (has_first && has_second) finer = std::min(finer, second[i].get<double>());
    ranked.emplace_back(finer, i);
  }
  // Sorted separately because reading the ascending list backwards would also reverse tied frames.
  std::vector<std::pair<double, std::size_t>> coarse_first = ranked;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(coarse_first.begin(), coarse_first.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  auto leading = [&](const std::vector<std::pair<double, std::size_t>>& list) {
    ordered_json numbers = ordered_json::array();
    for (std::size_t k = 0; k < list.size() && k < ranked_frames; ++k) {
      numbers.push_back(columns["number"][list[k].second]);
    }
    return numbers;
  };

  ordered_json summary = ordered_json::object();
  summary["ranked_by"] = "the finer of the two resolution limits";
  summary["best"] = leading(ranked);
  summary["worst"] = leading(coarse_first);
  summary["ice"] = frames_where(columns, "ice_rings", [](double rings) { return rings > 0; });
  summary["blank"] = frames_where(columns, "spots", [](double spots) { return spots == 0; });
  return summary;
}

#ifndef TAVRIK_REPORT_REPORT_SUMMARY_H_
#define TAVRIK_REPORT_REPORT_SUMMARY_H_

// What the report says about the data set as a whole: the header facts and
// the short summary. Frames are named by their x numbers ("number" column).

#include <vector>

#include <nlohmann/json.hpp>

// {"frames": N, "files": distinct file names,
//  "status": {"ok": n, "unreadable": n, "skipped": n, "failed": n, other statuses seen: n},
//  "problems": [{"status", "message", "count", "numbers": [...]}] for every
//              row not "ok", grouped by status and message in plot order,
//  "geometry": {"pixel_size_mm", "distance_mm", "wavelength_a", "beam_x_mm",
//               "beam_y_mm", "overload": {"min", "max"} over the rows with
//               status "ok", or null},
//  "tavrik_versions": [distinct, in the rows' order]}
// `columns` as report_data makes them from the same rows.
nlohmann::ordered_json describe_header(const std::vector<nlohmann::ordered_json>& rows,
                                       const nlohmann::ordered_json& columns);

// {"ranked_by": text, "best": [up to 3 numbers, finest limit first],
//  "worst": [up to 3 numbers, coarsest first], "ice": [frames with ice
//  rings], "blank": [frames with no spot]}. A frame's rank is the finer of
// its two resolution limits; ties keep plot order.
nlohmann::ordered_json describe_summary(const nlohmann::ordered_json& columns);

#endif  // TAVRIK_REPORT_REPORT_SUMMARY_H_

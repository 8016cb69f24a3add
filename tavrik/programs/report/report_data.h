#ifndef TAVRIK_REPORT_REPORT_DATA_H_
#define TAVRIK_REPORT_REPORT_DATA_H_

// The data the report page embeds: the rows' figures as columns (one array
// per figure, one entry per frame, in plot order), the header facts and the
// summary. The page draws everything from this block alone.
//
// {
//   "format": 1,
//   "axis": "frame" | "image",     what the x numbers count
//   "count": N,
//   "columns": { "number": [...],  x value: "index" + 1 (or the position
//                                  when the rows' indexes collide)
//                "file", "frame", "status", "message", "spots", "spot_quality",
//                "resolution_1", "resolution_2", "ice_rings",
//                "ice_ring_max_strength", "ice_ring_summary",
//                "max_overload_patch", "local_maxima", "underload",
//                "overload", "seconds": the row's value or null ("file":
//                                  the name's bytes, whichever form the row
//                                  holds it in, see row_file_names.h),
//                "picture": link to the marked picture relative to the page, or null,
//                "thumbnail": link to the preview for the table, else the
//                                  marked picture's link, or null },
//   "header": see describe_header (report_summary.h),
//   "summary": see describe_summary (report_summary.h)
// }

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

// REQUIRES: `folder` is the absolute folder the page will be written to.
nlohmann::ordered_json report_data(const std::vector<nlohmann::ordered_json>& rows,
                                   const std::filesystem::path& folder);

#endif  // TAVRIK_REPORT_REPORT_DATA_H_

// Turning an item's outcome into its report.

#include "item_report.h"

#include "json_row.h"

// Stamps the row with the time of this call and leaves `console` and `problems` empty, so
// result_writer::write prints neither again.
item_report report_of(const work_item& item, std::size_t index, std::optional<std::size_t> total,
                      const item_outcome& outcome) {
  item_report report;
  report.json_line = json_line(json_row(item, index, total, outcome, utc_timestamp_now()));
  report.common_spots = outcome.common_spots;
  report.exit_status = exit_status_of(outcome);
  return report;
}

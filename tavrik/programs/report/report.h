#ifndef TAVRIK_REPORT_REPORT_H_
#define TAVRIK_REPORT_REPORT_H_

// The data-set report: one HTML page over the result rows of a run (the
// rows that --json writes), with plots against frame number, a sortable
// table of every frame and a short summary. The page is self-contained:
// Chart.js, the style and the data are inlined, and it requests nothing.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Writes the report over `rows` to `html_path`. Rows whose keys are missing or
// of the wrong type show those figures as absent; nothing in a row is trusted
// as markup. Paths in a row's "outputs" are taken relative to the current
// working directory (tavrik's, when it wrote them) and linked relative to the
// page's folder. Returns false with `error` set when the file cannot be
// written.
bool write_report_html(const std::vector<nlohmann::ordered_json>& rows,
                       const std::string& html_path, std::string& error);

#endif  // TAVRIK_REPORT_REPORT_H_

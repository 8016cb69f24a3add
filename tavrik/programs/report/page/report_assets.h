#ifndef TAVRIK_REPORT_REPORT_ASSETS_H_
#define TAVRIK_REPORT_REPORT_ASSETS_H_

// The files the report page is made of, built into the program from
// tavrik/programs/report/page/ and Debian's libjs-chart.js (see embed_assets.cmake).

namespace tavrik_report_assets {

extern const char page_template[];       // report_page.html, with @@NAME@@ slots
extern const char page_style[];          // report.css
extern const char page_script[];         // report.js
extern const char page_common_script[];  // report_common.js, shared with the live page
extern const char chartjs[];             // chart.min.js
extern const char chartjs_licence[];     // Debian's copyright file for it

}  // namespace tavrik_report_assets

#endif  // TAVRIK_REPORT_REPORT_ASSETS_H_

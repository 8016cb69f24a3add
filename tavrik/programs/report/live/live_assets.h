#ifndef TAVRIK_REPORT_LIVE_ASSETS_H_
#define TAVRIK_REPORT_LIVE_ASSETS_H_

// The live page's own files, built into the program from tavrik/programs/report/live/
// (see embed_live_assets.cmake).

namespace tavrik_live_assets {

extern const char live_page[];    // live_page.html
extern const char live_style[];   // live.css
extern const char live_script[];  // live.js

}  // namespace tavrik_live_assets

#endif  // TAVRIK_REPORT_LIVE_ASSETS_H_

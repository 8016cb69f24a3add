// placeholder
#include "summary_log.h"
// Returns at once, printing nothing and leaving the settings and the log stream untouched.
void summarize(const Kelvo::diffimage&, userdata&, std::ofstream&, const std::string&) {}

// placeholder
#include "display_window.h"
display_window window_of(const std::vector<std::vector<int>>&, int) { return {}; }
display_window window_of(const std::vector<std::vector<double>>&, double) { return {}; }

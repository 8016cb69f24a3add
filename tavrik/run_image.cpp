// placeholder
#include "run_image.h"
void run_image(const std::string&, Kelvo::diffimage&, const userdata&) {}

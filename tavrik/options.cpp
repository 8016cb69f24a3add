// placeholder
#include "options.h"
void print_help() {}
int parseargs(int, char**, Kelvo::diffimage&, userdata&) { return 0; }
bool is_image_argument(const char*) { return false; }

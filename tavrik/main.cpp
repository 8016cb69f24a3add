#include "options.h"
int main(int, char**) { return 0; }

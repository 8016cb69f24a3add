#include "diffgen/diffgen.h"
int main() { return 0; }

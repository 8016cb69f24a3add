// placeholder
#include "output_products.h"
void output_products(const std::string&, const Kelvo::diffimage&, const userdata&, img_object*) {}

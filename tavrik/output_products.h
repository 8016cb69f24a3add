#ifndef TAVRIK_OUTPUT_PRODUCTS_H_
#define TAVRIK_OUTPUT_PRODUCTS_H_

#include <string>

#include "libimage/img.h"
#include "userdata.h"
#include "vazevedi/diffimage.h"

// Makes the products the settings select for one analysed image (JPEGs, SMV
// images, spot list), releases `img` with img_close (and nulls the pointer)
// once the SMV images are written, and ends the image's console block with
// an empty line. `stem` is the image name less ".img".
void output_products(const std::string& stem, const Kelvo::diffimage& image,
                     const userdata& settings, img_object*& img);

#endif  // TAVRIK_OUTPUT_PRODUCTS_H_

#ifndef TAVRIK_OUTPUT_PRODUCTS_H_
#define TAVRIK_OUTPUT_PRODUCTS_H_

#include <string>

#include "libimage/img_ptr.h"
#include "product_files.h"
#include "cli/userdata.h"
#include "vazevedi/diffimage.h"

// Makes the products the settings select for one analysed image (JPEGs, SMV
// images, spot list), records each file in `files`, releases `img` once the
// SMV images are written, and
// ends the image's console block with an empty line. `stem` is the product
// name less its suffix. The image's part of the common spot file (-k9) is
// returned in `common_spots` for the caller to append. Each file is written
// whole or not at all; once a stop of the run is asked for, the products not
// yet begun are left out.
void output_products(const std::string& stem, const Kelvo::diffimage& image,
                     const userdata& settings, img_ptr& img, product_files& files,
                     std::string& common_spots);

#endif  // TAVRIK_OUTPUT_PRODUCTS_H_

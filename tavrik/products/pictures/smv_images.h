#ifndef TAVRIK_SMV_IMAGES_H_
#define TAVRIK_SMV_IMAGES_H_

#include <list>
#include <string>
#include <vector>

#include "libimage/img.h"
#include "vazevedi/diffimage.h"

// Writes an [x][y] image as a 16-bit SMV file through the image object it was
// read from (overwriting its pixels, keeping its header tags). direct: values
// copied (doubles truncated); otherwise rescaled to 0 .. 32767, masked pixels
// 0. Marks are burnt in as extreme values. A direct copy of a frame with
// masked pixels, or of a frame with a count cutoff and values outside
// 0 .. 65535, is written with 32-bit signed pixels instead (TYPE=signed_long).
// The file is written whole or not at all (whole_file.h); "Error in writing"
// is printed when it cannot be. Returns 0 once the file is in place, or the
// errno value of the failure. Instantiated for int and double.
template <typename T>
int write_smvimg(const std::string& file_name, img_object* img,
                  const std::vector<std::vector<T>>& image,
                  const std::list<Kelvo::point>& marks, bool direct);

#endif  // TAVRIK_SMV_IMAGES_H_

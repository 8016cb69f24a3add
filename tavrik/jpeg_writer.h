#ifndef TAVRIK_JPEG_WRITER_H_
#define TAVRIK_JPEG_WRITER_H_

#include <list>
#include <string>
#include <vector>

#include "vazevedi/diffimage.h"

// Renders an [x][y] image as a colour JPEG: row x becomes scanline x; values
// map through value^exponent onto inverted grey levels over [lower, upper];
// marks are painted in their colours, in list order. Instantiated for int and
// double. A file that cannot be created prints a "!! " line and returns.
template <typename T>
void write_jpeg(const std::string& file_name, const std::vector<std::vector<T>>& image,
                int lower, int upper, double quality, double exponent,
                const std::list<Kelvo::point>& marks);

#endif  // TAVRIK_JPEG_WRITER_H_

#ifndef TAVRIK_JPEG_WRITER_FILTERED_H_
#define TAVRIK_JPEG_WRITER_FILTERED_H_

#include <list>
#include <string>
#include <vector>

#include "vazevedi/diffimage.h"

// write_jpeg painting only the marks of one code, in list order: the same
// file as write_jpeg with a list of just those marks, without copying them
// (a saturated image has a mark on every pixel).
template <typename T>
void write_jpeg_marks_of_code(const std::string& file_name,
                              const std::vector<std::vector<T>>& image, int lower, int upper,
                              double quality, double exponent,
                              const std::list<Kelvo::point>& marks, int code);

#endif  // TAVRIK_JPEG_WRITER_FILTERED_H_

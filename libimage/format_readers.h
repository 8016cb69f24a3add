#ifndef LIBIMAGE_FORMAT_READERS_H_
#define LIBIMAGE_FORMAT_READERS_H_

// The format readers over an open file (on disk or in memory), behind the
// img_read_* functions that take a path.

#include "libimage/img.h"
#include "reader_file.h"

namespace libimage {

int read_cbf(img_object* img, reader_file& file);
int read_mar345(img_object* img, reader_file& file);
int read_mar300(img_object* img, reader_file& file);
int read_smv(img_object* img, reader_file& file);

}  // namespace libimage

#endif  // LIBIMAGE_FORMAT_READERS_H_

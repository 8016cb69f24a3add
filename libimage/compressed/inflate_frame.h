#ifndef LIBIMAGE_INFLATE_FRAME_H_
#define LIBIMAGE_INFLATE_FRAME_H_

// Compressed frames (".gz", ".bz2"): the whole file inflated into memory,
// every gzip member or bzip2 stream in turn (parallel compressors write
// several), for the format readers to read as they read a file.

#include <cstddef>
#include <vector>

#include "libimage/img.h"

namespace libimage {

enum class compression { none, gzip, bzip2 };

// What the name's last suffix announces: ".gz" or ".bz2" in any letter case.
compression compression_of(const char* path);

// Inflates the compressed bytes `packed` into `frame`. Inflating stops, and
// fails with its reason in `img`, at a corrupt or truncated stream, past
// inflate_limit, past what the frame's header says it holds, or when the
// first bytes start no known format; IMG_OK otherwise.
int inflate_frame(img_object* img, const unsigned char* packed, std::size_t size,
                  compression kind, std::vector<unsigned char>* frame);

}  // namespace libimage

#endif  // LIBIMAGE_INFLATE_FRAME_H_

#ifndef TAVRIK_READ_FAILURE_H_
#define TAVRIK_READ_FAILURE_H_

#include <string>

#include "libimage/img.h"

// Why an image could not be read: the reader's own reason when it gave one,
// else what the file system says about the path (not found, not readable,
// not an ordinary file), else "not a known image format".
std::string read_failure_reason(const std::string& path, const img_object* img);

#endif  // TAVRIK_READ_FAILURE_H_

// The record of an image's product files.

#include "product_files.h"

#include <cstring>

#include "console/diagnostics.h"

void product_files::record(const std::string& path, bool written, int error_number) {
  if (written) {
    outputs_.push_back(path);
    return;
  }
  errors_.push_back(path);
  report_problem(path + ": cannot be written (" + std::strerror(error_number) + ")");
}

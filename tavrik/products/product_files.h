#ifndef TAVRIK_PRODUCT_FILES_H_
#define TAVRIK_PRODUCT_FILES_H_

// The files written for one image: each product's writer reports whether
// the file is in place; one that could not be written is named on standard
// error with the reason, and the rest of the image's products still come.

#include <string>
#include <vector>

class product_files {
 public:
  // Records a file that its writer put in place, or failed to write with
  // `error_number` (errno of that attempt).
  void record(const std::string& path, bool written, int error_number);

  const std::vector<std::string>& outputs() const { return outputs_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> outputs_;
  std::vector<std::string> errors_;
};

#endif  // TAVRIK_PRODUCT_FILES_H_

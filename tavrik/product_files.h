#ifndef TAVRIK_PRODUCT_FILES_H_
#define TAVRIK_PRODUCT_FILES_H_

// The files written for one image: each product is claimed just before it
// is written, so that one that cannot be created is named on standard
// error with the reason, and the rest of the image's products still come.

#include <string>
#include <vector>

class product_files {
 public:
  // Creates (or opens without truncating) the file to see that it can be
  // written; records it among the outputs, or among the errors with a line
  // on standard error. True when it can be written.
  bool claim(const std::string& path);
  // Records a file that its writer opened, or failed to open with
  // `error_number` (errno of that attempt).
  void record(const std::string& path, bool opened, int error_number);

  const std::vector<std::string>& outputs() const { return outputs_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  std::vector<std::string> outputs_;
  std::vector<std::string> errors_;
};

#endif  // TAVRIK_PRODUCT_FILES_H_

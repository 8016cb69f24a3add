#ifndef TESTS_SUPPORT_IMAGE_FILES_H_
#define TESTS_SUPPORT_IMAGE_FILES_H_

// Small helpers for reader tests: an image object released on scope exit,
// and writing fixture bytes to a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libimage/img.h"

struct object_closer {
  void operator()(img_object* img) const { img_close(img); }
};
using object_ptr = std::unique_ptr<img_object, object_closer>;

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

#endif  // TESTS_SUPPORT_IMAGE_FILES_H_

#ifndef TESTS_SUPPORT_IMAGE_FILES_H_
#define TESTS_SUPPORT_IMAGE_FILES_H_

// Small helpers for reader tests: writing fixture bytes to a file (image
// objects are held in img_ptr handles).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libimage/img.h"
#include "libimage/img_ptr.h"

inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

#endif  // TESTS_SUPPORT_IMAGE_FILES_H_

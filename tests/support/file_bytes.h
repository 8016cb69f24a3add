#ifndef TESTS_SUPPORT_FILE_BYTES_H_
#define TESTS_SUPPORT_FILE_BYTES_H_

// Whole files as strings of bytes, for tests that write fixtures or check
// what a writer produced.

#include <fstream>
#include <iterator>
#include <string>

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

#endif  // TESTS_SUPPORT_FILE_BYTES_H_

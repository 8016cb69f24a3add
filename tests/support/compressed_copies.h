#ifndef TESTS_SUPPORT_COMPRESSED_COPIES_H_
#define TESTS_SUPPORT_COMPRESSED_COPIES_H_

// Compressed copies of a frame's bytes, made with zlib and libbz2: one gzip
// member or bzip2 stream, or several in a row (as parallel compressors
// write them), each holding a consecutive part of the bytes.

#include <bzlib.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace compressed_copies {

inline std::string gzip_member(const std::string& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return "";
  }
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : "";
}

inline std::string bzip2_stream(const std::string& bytes) {
  std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
  unsigned int length = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                               static_cast<unsigned int>(bytes.size()), 1, 0, 0) != BZ_OK) {
    return "";
  }
  out.resize(length);
  return out;
}

// `bytes` split into `parts` consecutive pieces, each compressed on its own
// and the results concatenated.
inline std::string in_parts(const std::string& bytes, int parts, std::string (*compress)(const std::string&)) {
  std::string out;
  const std::size_t step = bytes.size() / static_cast<std::size_t>(parts) + 1;
  for (std::size_t at = 0; at < bytes.size() || out.empty(); at += step) {
    out += compress(bytes.substr(at, step));
  }
  return out;
}

inline std::string gzip(const std::string& bytes, int members = 1) {
  return in_parts(bytes, members, gzip_member);
}

inline std::string bzip2(const std::string& bytes, int streams = 1) {
  return in_parts(bytes, streams, bzip2_stream);
}

}  // namespace compressed_copies

#endif  // TESTS_SUPPORT_COMPRESSED_COPIES_H_

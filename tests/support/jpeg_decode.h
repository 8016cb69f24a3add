/*
 * Loads a whole JPEG into memory as packed RGB rows, one scanline at a time, and hands size and
 * pixels back in a struct whose flag stays false when the file cannot be opened.
 */
#ifndef TESTS_SUPPORT_JPEG_DECODE_H_
#define TESTS_SUPPORT_JPEG_DECODE_H_

// Decodes a JPEG file with libjpeg's decompressor, for tests that check
// what the renderer wrote.

#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

struct decoded_jpeg {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<unsigned char> pixels;  // rows top to bottom, red, green, blue

  const unsigned char* at(int line, int column) const {
    return pixels.data() + 3 * (static_cast<std::size_t>(line) * width + column);
  }
};

inline decoded_jpeg decode_jpeg(const std::string& path) {
  decoded_jpeg result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return result;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Set after jpeg_read_header, which fills in the default, and before jpeg_start_decompress,
  // which acts on it; at() relies on three bytes per pixel.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  result.width = static_cast<int>(info.output_width);
  result.height = static_cast<int>(info.output_height);
  result.components = info.output_components;
  const std::size_t stride = static_cast<std::size_t>(result.width) * result.components;
  result.pixels.resize(stride * result.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = result.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  result.ok = true;
  return result;
}

#endif  // TESTS_SUPPORT_JPEG_DECODE_H_

// RGB pictures compressed with libjpeg's standard settings.

#include "jpeg_encoder.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

// The library clamps the quality to 1..100 itself; clamping first keeps the
// conversion to int defined for any real number.
int jpeg_quality_of(double quality) {
  if (!(quality > 0.0)) return 0;  // NaN too
  if (quality >= 100.0) return 100;
  return static_cast<int>(quality);
}

// One sample of every component per pixel: no chroma halving.
void keep_full_colour_resolution(jpeg_compress_struct& cinfo) {
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

// The library's error manager, except that a fatal error returns to the
// compressing call with its message instead of ending the process there: a
// second thread may be compressing, and the caller decides when to end.
struct returning_error_manager {
  jpeg_error_mgr base;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void return_on_error(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<returning_error_manager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->back, 1);
}

struct picture {
  std::FILE* file;
  std::size_t width;
  std::size_t height;
  const jpeg_settings& settings;
  const scanline_painter& paint;
};

void compress(jpeg_compress_struct& cinfo, const picture& p, std::vector<unsigned char>& scanline) {
  jpeg_create_compress(&cinfo);
  cinfo.image_width = static_cast<JDIMENSION>(p.width);
  cinfo.image_height = static_cast<JDIMENSION>(p.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (p.settings.full_colour_resolution) keep_full_colour_resolution(cinfo);
  jpeg_stdio_dest(&cinfo, p.file);
  jpeg_set_quality(&cinfo, jpeg_quality_of(p.settings.quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    p.paint(cinfo.next_scanline, scanline.data());
    JSAMPROW row = scanline.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
}

// Only library frames lie between the jump and its target, and nothing here
// changes after setjmp: the jump skips no destructor and clobbers nothing.
bool compress_returning(jpeg_compress_struct& cinfo, returning_error_manager& manager,
                        const picture& p, std::vector<unsigned char>& scanline) {
  if (setjmp(manager.back) != 0) return false;
  compress(cinfo, p, scanline);
  return true;
}

// Compresses a width x height picture into `file`. When the library fails
// (a write error), its message is left in `failure` and false returned.
bool encode_rgb_jpeg(std::FILE* file, std::size_t width, std::size_t height,
                     const jpeg_settings& settings, const scanline_painter& paint,
                     std::string& failure) {
  jpeg_compress_struct cinfo;
  returning_error_manager manager;
  cinfo.err = jpeg_std_error(&manager.base);
  manager.base.error_exit = return_on_error;
  std::vector<unsigned char> scanline(3 * width);
  const bool compressed =
      compress_returning(cinfo, manager, picture{file, width, height, settings, paint}, scanline);
  jpeg_destroy_compress(&cinfo);
  if (!compressed) failure = manager.message;
  return compressed;
}

}  // namespace

jpeg_file::jpeg_file(const std::string& path) : target_(path) {
  if (target_.ok()) {
    const int fd = target_.release_fd();
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      const int error = errno;
      close(fd);  // the stream never took it
      errno = error;
    }
  }
  opened_ = file_ != nullptr;
  if (!opened_) target_.fail(errno);
}

jpeg_file::~jpeg_file() {
  if (file_ != nullptr) std::fclose(file_);
}

void jpeg_file::compress(std::size_t width, std::size_t height, const jpeg_settings& settings,
                         const scanline_painter& paint) {
  if (file_ == nullptr) return;
  if (width > 0 && height > 0) encode_rgb_jpeg(file_, width, height, settings, paint, library_failure_);
  // fclose writes what is still buffered, so its failure is a write failure.
  const bool written = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  written_ = written && closed;
  if (!written_) write_error_ = errno;
}

int jpeg_file::commit() {
  if (!library_failure_.empty()) {
    std::fprintf(stderr, "%s\n", library_failure_.c_str());
    std::exit(EXIT_FAILURE);
  }
  if (!opened_) return target_.error();
  if (!written_) target_.fail(write_error_);
  target_.commit(written_);
  return target_.error();
}

int write_rgb_jpeg_file(const std::string& path, std::size_t width, std::size_t height,
                        const jpeg_settings& settings, const scanline_painter& paint,
                        bool& opened) {
  jpeg_file file(path);
  opened = file.opened();
  file.compress(width, height, settings, paint);
  return file.commit();
}

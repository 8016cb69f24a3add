#ifndef TAVRIK_JPEG_WRITER_H_
#define TAVRIK_JPEG_WRITER_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "jpeg_encoder.h"
#include "vazevedi/diffimage.h"

// The mark code that stands for every code: no mark code is positive.
constexpr int all_mark_codes = 1;

// Renders an [x][y] image as a colour JPEG: row x becomes scanline x; values
// map through value^exponent onto inverted grey levels over [lower, upper];
// masked pixels (`mask` empty, or one byte per pixel at x * height + y,
// non-zero = masked) are painted in masked_pixel_colour; marks are painted
// over them in their colours, in list order. Instantiated for int and double.
// The file is written whole or not at all (whole_file.h). A file that cannot
// be created prints a "!! " line. Returns 0 once the file is in place, or
// the errno value of the failure.
template <typename T>
int write_jpeg(const std::string& file_name, const std::vector<std::vector<T>>& image,
                int lower, int upper, double quality, double exponent,
                const std::list<Kelvo::point>& marks, const std::vector<std::uint8_t>& mask = {});

// write_jpeg painting only the marks of one code, in list order: the same
// file as write_jpeg with a list of just those marks, without copying them
// (a saturated image has a mark on every pixel).
template <typename T>
int write_jpeg_marks_of_code(const std::string& file_name,
                              const std::vector<std::vector<T>>& image, int lower, int upper,
                              double quality, double exponent,
                              const std::list<Kelvo::point>& marks, int code,
                              const std::vector<std::uint8_t>& mask = {});

// write_jpeg_marks_of_code (with all_mark_codes: write_jpeg) in two steps,
// so that the rendering and compression may run on a second thread while the
// caller keeps the order of its lines and files: compress() renders into the
// temporary file, finish() prints the failure line of a file that could not
// be created and puts the file in place. The image, marks and mask must
// outlive the object; dropped before finish(), it leaves no file behind.
template <typename T>
class jpeg_writing {
 public:
  jpeg_writing(const std::string& file_name, const std::vector<std::vector<T>>& image, int lower,
               int upper, double quality, double exponent, const std::list<Kelvo::point>& marks,
               int only_code, const std::vector<std::uint8_t>& mask);

  void compress();
  // 0 once the file is in place, or the errno value of the failure.
  int finish();

 private:
  std::string file_name_;
  const std::vector<std::vector<T>>& image_;
  int lower_;
  int upper_;
  double quality_;
  double exponent_;
  const std::list<Kelvo::point>& marks_;
  int only_code_;
  const std::vector<std::uint8_t>& mask_;
  jpeg_file file_;
};

#endif  // TAVRIK_JPEG_WRITER_H_

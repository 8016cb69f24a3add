// The products made for one analysed image, in their fixed order: marked and
// original JPEGs, marked and signal-height SMV images, the release of the
// image object, the signal-height JPEG and the MOSFLM spot list.

#include "output_products.h"

#include <fstream>
#include <iostream>
#include <list>

#include "display_window.h"
#include "jpeg_writer.h"
#include "markimage.h"
#include "mosflm_spots.h"
#include "smv_images.h"

namespace {

constexpr double jpeg_exponent = 1.25;
constexpr double signal_cutoff = 100.0;

using mark_list = std::list<Kelvo::point>;

// Announces the product, then writes the JPEG, or says why it cannot. With
// only_code set, only the marks of that code are painted.
constexpr int every_code = 1;  // no mark code is positive

template <typename T>
void jpeg_product(const std::string& announcement, const std::string& file_name,
                  const std::vector<std::vector<T>>& source, const display_window& window,
                  const userdata& settings, const mark_list& marks,
                  const std::vector<std::uint8_t>& mask, int only_code = every_code) {
  std::cout << announcement << file_name << std::endl;
  if (!window.valid) {
    std::cout << "!! No value below the display cut-off: " << file_name << " not written."
              << std::endl;
    return;
  }
  if (only_code == every_code) {
    write_jpeg(file_name, source, window.lower, window.upper, settings.jpeg_quality,
               jpeg_exponent, marks, mask);
  } else {
    write_jpeg_marks_of_code(file_name, source, window.lower, window.upper,
                             settings.jpeg_quality, jpeg_exponent, marks, only_code, mask);
  }
}

void marked_products(const std::string& stem, const Kelvo::diffimage& image,
                     const userdata& settings, img_object* img) {
  const display_window window = window_of(image.pixelvalue, image.overload, image.pixelmask);
  mark_list marks;
  markimage(marks, image);
  if (settings.out_spotjpeg) {
    jpeg_product("- Output processed image in JPEG format as file ", stem + ".spot.jpg",
                 image.pixelvalue, window, settings, marks, image.pixelmask);
  }
  // Only the overloaded maxima are marked on the original image.
  if (settings.out_origjpeg) {
    jpeg_product("- Output original image in JPEG format as file ", stem + ".jpg",
                 image.pixelvalue, window, settings, marks, image.pixelmask,
                 MARK_OVERLOADED_MAXIMUM);
  }
  if (settings.out_spotimg) {
    const std::string name = stem + ".spot.img";
    std::cout << "- Output processed image in SMV format as file " << name << std::endl;
    write_smvimg(name, img, image.pixelvalue, marks, true);
  }
}

void write_spot_list(const std::string& name, std::ios::openmode mode,
                     const Kelvo::diffimage& image) {
  std::cout << "- Output spot information in file " << name << std::endl;
  std::ofstream stream(name, mode);
  if (!stream.is_open()) {
    std::cout << "!! Failed to open spot file " << name << std::endl;
    return;
  }
  write_mosflm(stream, image);
}

}  // namespace

void output_products(const std::string& stem, const Kelvo::diffimage& image,
                     const userdata& settings, img_object*& img) {
  if (settings.out_spotjpeg || settings.out_origjpeg || settings.out_spotimg) {
    marked_products(stem, image, settings, img);
  }
  if (settings.out_sigimg) {
    const std::string name = stem + ".sig.img";
    std::cout << "- Output signal height image in file " << name << std::endl;
    write_smvimg(name, img, image.signalheight, mark_list(), false);
  }
  // Both SMV outputs have overwritten the image object's pixels; nothing
  // reads it after this point.
  img_close(img);
  img = nullptr;

  if (settings.out_sigjpeg) {
    const display_window window = window_of(image.signalheight, signal_cutoff, image.pixelmask);
    jpeg_product("- Output de-trended signal height image in JPEG format as file ",
                 stem + ".sig.jpg", image.signalheight, window, settings, mark_list(),
                 image.pixelmask);
  }
  if (settings.out_mosflm) {
    if (!settings.mosflm_file.empty()) {
      // The common file was emptied at start-up and collects every image's list.
      write_spot_list(settings.mosflm_file, std::ios::out | std::ios::app, image);
    } else {
      write_spot_list(stem + ".spot.txt", std::ios::out | std::ios::trunc, image);
    }
  }
  std::cout << std::endl;
}

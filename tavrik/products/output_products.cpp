// The products made for one analysed image, in their fixed order: marked and
// original JPEGs, marked and signal-height SMV images, the release of the
// image object, the signal-height JPEG, the MOSFLM spot list and the preview.

#include "output_products.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <list>
#include <optional>
#include <sstream>
#include <system_error>

#include "products/pictures/display_window.h"
#include "products/pictures/jpeg_writer.h"
#include "products/pictures/markimage.h"
#include "mosflm_spots.h"
#include "products/pictures/preview_picture.h"
#include "product_files.h"
#include "product_names.h"
#include "run/stop/run_stop.h"
#include "products/pictures/smv_images.h"
#include "whole_files/whole_file.h"

namespace {

constexpr double jpeg_exponent = 1.25;
constexpr double signal_cutoff = 100.0;

using mark_list = std::list<Kelvo::point>;

// Announces a JPEG product; false, with the line that says so, when its
// picture has no display window.
bool announce_jpeg(const std::string& announcement, const std::string& file_name,
                   const display_window& window) {
  std::cout << announcement << file_name << std::endl;
  if (window.valid) return true;
  std::cout << "!! No value below the display cut-off: " << file_name << " not written."
            << std::endl;
  return false;
}

template <typename T>
void finish_jpeg(jpeg_writing<T>& writing, const std::string& file_name, product_files& files) {
  const int error = writing.finish();
  files.record(file_name, error == 0, error);
}

// Announces the product, then writes the JPEG, or says why it cannot. With
// only_code set, only the marks of that code are painted. `before_finish`
// runs between the compression and the file's finish (the wait for a
// picture compressed beside it, which must be done before this one can end
// the process on a library failure).
template <typename T>
void jpeg_product(const std::string& announcement, const std::string& file_name,
                  const std::vector<std::vector<T>>& source, const display_window& window,
                  const userdata& settings, const mark_list& marks,
                  const std::vector<std::uint8_t>& mask, product_files& files,
                  int only_code = all_mark_codes,
                  const std::function<void()>& before_finish = [] {}) {
  if (!announce_jpeg(announcement, file_name, window)) return;
  jpeg_writing<T> writing(file_name, source, window.lower, window.upper, settings.jpeg_quality,
                          jpeg_exponent, marks, only_code, mask);
  writing.compress();
  before_finish();
  finish_jpeg(writing, file_name, files);
}

const char* const spot_jpeg_announcement = "- Output processed image in JPEG format as file ";
const char* const original_jpeg_announcement = "- Output original image in JPEG format as file ";

// With a core to spare, the original picture (only the overloaded maxima
// marked) is compressed on a second thread while the marked one is made on
// this one; it is still announced, reported and put in place after it, and
// left out (its temporary file removed) once a stop is asked for by then.
void jpeg_pictures(const std::string& stem, const Kelvo::diffimage& image,
                   const display_window& window, const userdata& settings,
                   const mark_list& marks, product_files& files) {
  const std::string original_name = stem + product_suffix::original_jpeg;
  const bool side_by_side = settings.pictures_side_by_side && settings.out_spotjpeg &&
                            settings.out_origjpeg && window.valid && !run_stop::requested();
  std::optional<jpeg_writing<int>> original;
  std::future<void> original_compressed;  // waited for before `original` goes
  if (side_by_side) {
    original.emplace(original_name, image.pixelvalue, window.lower, window.upper,
                     settings.jpeg_quality, jpeg_exponent, marks, MARK_OVERLOADED_MAXIMUM,
                     image.pixelmask);
    try {
      original_compressed = std::async(std::launch::async, [&original] { original->compress(); });
    } catch (const std::system_error&) {
      original->compress();  // no thread to be had: here, its lines and file still after
    }
  }
  const auto wait_for_original = [&original_compressed] {
    if (original_compressed.valid()) original_compressed.get();
  };
  if (settings.out_spotjpeg && !run_stop::requested()) {
    jpeg_product(spot_jpeg_announcement, stem + product_suffix::spot_jpeg, image.pixelvalue,
                 window, settings, marks, image.pixelmask, files, all_mark_codes,
                 wait_for_original);
  }
  wait_for_original();
  if (!settings.out_origjpeg || run_stop::requested()) return;
  if (original) {
    announce_jpeg(original_jpeg_announcement, original_name, window);
    finish_jpeg(*original, original_name, files);
  } else {
    jpeg_product(original_jpeg_announcement, original_name, image.pixelvalue, window, settings,
                 marks, image.pixelmask, files, MARK_OVERLOADED_MAXIMUM);
  }
}

void marked_products(const std::string& stem, const Kelvo::diffimage& image,
                     const userdata& settings, img_object* img, product_files& files) {
  const display_window window = window_of(image.pixelvalue, image.overload, image.pixelmask);
  mark_list marks;
  markimage(marks, image);
  jpeg_pictures(stem, image, window, settings, marks, files);
  if (settings.out_spotimg && !run_stop::requested()) {
    const std::string name = stem + product_suffix::spot_smv;
    std::cout << "- Output processed image in SMV format as file " << name << std::endl;
    const int error = write_smvimg(name, img, image.pixelvalue, marks, true);
    files.record(name, error == 0, error);
  }
}

// Announces a spot list and opens its file; a file that cannot be opened
// gets its line and is recorded as not written (the stream is then closed).
std::ofstream open_spot_file(const std::string& name, std::ios::openmode mode,
                             product_files& files) {
  std::cout << "- Output spot information in file " << name << std::endl;
  std::ofstream stream(name, mode);
  const int open_error = errno;
  if (!stream.is_open()) std::cout << "!! Failed to open spot file " << name << std::endl;
  files.record(name, stream.is_open(), open_error);
  return stream;
}

void write_spot_list(const std::string& name, const Kelvo::diffimage& image, product_files& files) {
  std::cout << "- Output spot information in file " << name << std::endl;
  whole_file file(name);
  if (!file.ok()) std::cout << "!! Failed to open spot file " << name << std::endl;
  std::ostringstream list;
  if (file.ok()) write_mosflm(list, image);
  file.write(list.str());
  files.record(name, file.commit(), file.error());
}

// The common spot file collects every image's list in command-line order;
// the list is handed back to whoever appends it in that order (the file is
// only opened here, to see that it can be written).
void add_to_common_spot_file(const std::string& name, const Kelvo::diffimage& image,
                             product_files& files, std::string& common_spots) {
  if (!open_spot_file(name, std::ios::out | std::ios::app, files).is_open()) return;
  std::ostringstream list;
  write_mosflm(list, image);
  common_spots = list.str();
}

// The preview comes after every classic product and prints no console line.
void preview_product(const std::string& stem, const Kelvo::diffimage& image,
                     product_files& files) {
  const std::string name = stem + product_suffix::preview;
  mark_list marks;
  markimage(marks, image);
  const int error = write_preview(name, image, marks);
  files.record(name, error == 0, error);
}

}  // namespace

void output_products(const std::string& stem, const Kelvo::diffimage& image,
                     const userdata& settings, img_ptr& img, product_files& files,
                     std::string& common_spots) {
  if (settings.out_spotjpeg || settings.out_origjpeg || settings.out_spotimg) {
    marked_products(stem, image, settings, img.get(), files);
  }
  if (settings.out_sigimg && !run_stop::requested()) {
    const std::string name = stem + product_suffix::signal_smv;
    std::cout << "- Output signal height image in file " << name << std::endl;
    const int error = write_smvimg(name, img.get(), image.signalheight, mark_list(), false);
    files.record(name, error == 0, error);
  }
  // Both SMV outputs have overwritten the image object's pixels; nothing
  // reads it after this point.
  img.reset();

  if (settings.out_sigjpeg && !run_stop::requested()) {
    const display_window window = window_of(image.signalheight, signal_cutoff, image.pixelmask);
    jpeg_product("- Output de-trended signal height image in JPEG format as file ",
                 stem + product_suffix::signal_jpeg, image.signalheight, window, settings, mark_list(),
                 image.pixelmask, files);
  }
  if (settings.out_mosflm && !run_stop::requested()) {
    if (!settings.mosflm_file.empty()) {
      add_to_common_spot_file(settings.mosflm_file, image, files, common_spots);
    } else {
      write_spot_list(stem + product_suffix::spot_list, image, files);
    }
  }
  if (settings.out_preview) preview_product(stem, image, files);
  std::cout << std::endl;
}

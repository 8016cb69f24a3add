// Reading single images and frames of stacks into image objects.

#include "item_reader.h"

#include <sys/stat.h>

#include "read_failure.h"

bool item_reader::open_stack(const std::string& path, std::string& reason) {
  if (stack_ != nullptr && stack_path_ == path) return true;
  img_stack_close(stack_);
  stack_ = nullptr;
  stack_path_.clear();
  img_stack* opened = nullptr;
  if (img_stack_open(&opened, path.c_str()) != 0) {
    reason = opened != nullptr ? img_stack_error(opened) : "out of memory";
    img_stack_close(opened);
    return false;
  }
  stack_ = opened;
  stack_path_ = path;
  return true;
}

bool item_reader::read(const work_item& item, img_object* img, std::string& reason) {
  if (!item.open_error.empty()) {
    reason = item.open_error;
    return false;
  }
  if (item.frame == 0) {
    if (img_read(img, item.file.c_str()) == 0) return true;
    reason = read_failure_reason(item.file, img);
    return false;
  }
  if (!open_stack(item.file, reason)) return false;
  if (img_stack_read_frame(stack_, item.frame, img) == 0) return true;
  reason = img_error(img);
  if (reason.empty()) reason = "frame " + std::to_string(item.frame) + " cannot be read";
  return false;
}

// A 16-bit file holds size / 2 pixels (packed files fewer bytes per pixel);
// a normal image needs about 20 bytes per pixel, a saturated one, whose
// every pixel is a maximum and a patch pixel in point lists, about 170.
std::size_t file_working_set(const std::string& path) {
  constexpr std::size_t bytes_per_file_byte = 128;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_size <= 0) return 0;
  return static_cast<std::size_t>(info.st_size) * bytes_per_file_byte;
}

// A stack's file size says nothing about one frame, so frames are sized
// from their extents, on the same scale as a 32-bit single image.
std::size_t frame_working_set(int slow, int fast) {
  constexpr std::size_t bytes_per_frame_pixel = 128;
  if (slow <= 0 || fast <= 0) return 0;
  return static_cast<std::size_t>(slow) * static_cast<std::size_t>(fast) * bytes_per_frame_pixel;
}

bool item_reader::frame_extents(const work_item& item, int& slow, int& fast) {
  std::string ignored;
  return item.open_error.empty() && item.frame != 0 && open_stack(item.file, ignored) &&
         img_stack_frame_dimensions(stack_, &slow, &fast) == 0 && slow > 0 && fast > 0;
}

std::size_t item_reader::working_set_estimate(const work_item& item) {
  if (!item.open_error.empty()) return 0;
  if (item.frame == 0) return file_working_set(item.file);
  int slow = 0;
  int fast = 0;
  return frame_extents(item, slow, fast) ? frame_working_set(slow, fast) : 0;
}

std::size_t item_reader::pixels_before_read(const work_item& item) {
  int slow = 0;
  int fast = 0;
  if (!frame_extents(item, slow, fast)) return 0;
  return static_cast<std::size_t>(slow) * static_cast<std::size_t>(fast);
}

// Reading single images and frames of stacks into image objects.

#include "frame_source.h"

#include "read_failure.h"

// Reads a work item into an image object, keeping the last stack open so that successive frames of
// one file share a single open. Frame 0 means a single-image file; other numbers go through
// open_stack, which closes the old stack first and holds none after a failure.
bool frame_source::open_stack(const std::string& path, std::string& reason) {
  if (stack_ != nullptr && stack_path_ == path) return true;
  img_stack_close(stack_);
  stack_ = nullptr;
  stack_path_.clear();
  img_stack* opened = nullptr;
  if (img_stack_open(&opened, path.c_str()) != 0) {
    // Taken before the close, since the text comes from the handle.
    reason = opened != nullptr ? img_stack_error(opened) : "out of memory";
    img_stack_close(opened);
    return false;
  }
  stack_ = opened;
  stack_path_ = path;
  return true;
}

bool frame_source::read(const work_item& item, img_object* img, std::string& reason) {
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

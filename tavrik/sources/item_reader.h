#ifndef TAVRIK_ITEM_READER_H_
#define TAVRIK_ITEM_READER_H_

// Reads the image of a work item: a single image file, or a frame of a
// stack. The last stack opened stays open, since its frames come one after
// another.

#include <cstddef>
#include <string>

#include "libimage/img.h"
#include "libimage/img_stack.h"
#include "work_list.h"

// Generous bounds of the memory one image's analysis can need, in bytes (0
// when it cannot be told): from a single image's file size, and from a
// stack frame's extents. Reserving too much costs only address space.
std::size_t file_working_set(const std::string& path);
std::size_t frame_working_set(int slow, int fast);

class item_reader {
 public:
  item_reader() = default;
  ~item_reader() { img_stack_close(stack_); }
  item_reader(const item_reader&) = delete;
  item_reader& operator=(const item_reader&) = delete;

  // Reads the item into img; true on success, else `reason` says why.
  bool read(const work_item& item, img_object* img, std::string& reason);

  // A generous bound of the memory the item's analysis can need, in bytes;
  // 0 when it cannot be told.
  std::size_t working_set_estimate(const work_item& item);

  // The item's pixel count where it is known before the read (a stack
  // frame's extents); 0 for single images, whose header is in their read.
  std::size_t pixels_before_read(const work_item& item);

 private:
  bool open_stack(const std::string& path, std::string& reason);
  // A stack frame's extents; false for single images and unreadable stacks.
  bool frame_extents(const work_item& item, int& slow, int& fast);

  img_stack* stack_ = nullptr;
  std::string stack_path_;
};

#endif  // TAVRIK_ITEM_READER_H_

#ifndef LIBIMAGE_IMG_PTR_H_
#define LIBIMAGE_IMG_PTR_H_

// An image object owned by a scope: img_close runs when the handle goes.

#include <memory>

#include "libimage/img.h"

struct img_closer {
  void operator()(img_object* img) const { img_close(img); }
};
using img_ptr = std::unique_ptr<img_object, img_closer>;

// A fresh image object; null when memory runs out.
inline img_ptr make_img() { return img_ptr(img_open()); }

#endif  // LIBIMAGE_IMG_PTR_H_

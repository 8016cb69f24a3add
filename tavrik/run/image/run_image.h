#ifndef TAVRIK_RUN_IMAGE_H_
#define TAVRIK_RUN_IMAGE_H_

#include <cstddef>
#include <functional>
#include <string>

#include "sources/item_reader.h"
#include "results/outcome.h"
#include "cli/userdata.h"
#include "vazevedi/diffimage.h"
#include "sources/work_list.h"

// Reads, analyses and reports one item of the work list, with its console
// block on standard output and its problems on standard error; returns what
// happened to it. Nothing is thrown; the common spot file's part is returned
// in the outcome, not written.
item_outcome run_image(const work_item& item, Kelvo::diffimage& analysis, const userdata& settings,
                       item_reader& source);

// Reads an image into `img`; true on success, else `reason` says why.
using image_reader = std::function<bool(img_object* img, std::string& reason)>;

// The same for an image that comes from elsewhere than a file (a stream
// message): `read` gives it, `working_set` bounds its analysis' memory (0:
// unknown).
item_outcome run_image_read(const work_item& item, Kelvo::diffimage& analysis,
                            const userdata& settings, std::size_t working_set,
                            const image_reader& read);

#endif  // TAVRIK_RUN_IMAGE_H_

#ifndef TAVRIK_WORK_LIST_H_
#define TAVRIK_WORK_LIST_H_

// The work list of a run: the image arguments expanded, in command-line
// order, into items, each a single image or one frame of a stack, with the
// names of its products.

#include <functional>
#include <string>
#include <vector>

#include "cli/userdata.h"

struct work_item {
  std::string file;        // the argument as given (a stack: the stack's path)
  int frame = 0;           // 1-based frame of a stack; 0: a single image
  std::string open_error;  // a stack that could not be opened: why (then frame is 0)
  std::string stem;        // product names less their suffix, folder included

  // The name the console block and the log give the item.
  std::string display_name() const;
};

// The file name of a path, without its folders.
std::string base_name(const std::string& path);

// Counts the frames of a stack; a negative count with `error` set when the
// stack cannot be opened.
using frame_counter = std::function<int(const std::string& path, std::string& error)>;

// The frame counter of the stack reader in libimage.
int count_stack_frames(const std::string& path, std::string& error);

// Product stems. A single image: its name less a compression suffix (".gz",
// ".bz2") and less the four-character extension, or the MAR345 one (".mar"
// and digits).
// A stack: its name less the extension and less a trailing "_master"; frame N
// of it: that stem followed by "_" and N in six digits.
std::string image_stem(const std::string& path);
std::string stack_stem(const std::string& path);
std::string frame_stem(const std::string& stack_stem, int frame);

// The stem moved into `outdir` (kept as it is when outdir is empty).
std::string stem_in_outdir(const std::string& stem, const std::string& outdir);

// The frames of a stack of `count` frames that the selection takes, ascending.
std::vector<int> selected_frames(int count, const frame_selection& selection);
// Whether the selection takes frame `frame` (1-based) of a stack whose end
// is not known yet: a growing stack, or a detector's stream.
bool frame_selected(long long frame, const frame_selection& selection);

// Expands settings.images into the work list; adds a line to `notes` for a
// stack none of whose frames is selected.
std::vector<work_item> expand_work_list(const userdata& settings, const frame_counter& count_frames,
                                        std::vector<std::string>& notes);

// Where the products of `stem` land, one text for every spelling of its
// folder (the folder's device and inode with the file part).
std::string product_place(const std::string& stem);

// Items whose products would share a name (one folder, however spelt), as
// "A and B" texts (one per clash); empty when there is none.
std::vector<std::string> product_name_clashes(const std::vector<work_item>& items);

// True when position `index` of the whole list belongs to this run's shard.
bool in_shard(std::size_t index, const userdata& settings);

#endif  // TAVRIK_WORK_LIST_H_

#ifndef TAVRIK_IMAGE_NAMES_H_
#define TAVRIK_IMAGE_NAMES_H_

// The rules that pick image names out of the command-line arguments.

#include <cstddef>

// True when the argument names an image: a name before ".img", ".cbf" or
// ".mar" and digits (".mar345", ".mar2300"), any letter case, that name
// followed or not by ".gz" or ".bz2"; or an image stack (".h5", ".nxs"),
// never compressed.
bool is_image_argument(const char* arg);

// True when the first `length` characters of `arg` name a single frame: a
// name before ".img", ".cbf" or ".mar" and digits, any letter case.
bool is_frame_name(const char* arg, std::size_t length);

// Length of the compression suffix ending `arg` (".gz" 3, ".bz2" 4, any
// letter case, with a name before it); 0 when there is none.
std::size_t compression_suffix_length(const char* arg);

// Length of the MAR345 suffix (".mar" and digits, any letter case) ending
// the first `length` characters of `arg`; 0 when there is none.
std::size_t mar345_suffix_length(const char* arg, std::size_t length);

// True for tavrik's own SMV products (names ending in ".spot.img" or
// ".sig.img", any letter case, compressed or not), which are never taken as
// images.
bool is_own_output(const char* arg);

// The rule applied to option values: at least five characters, ending in
// ".img" exactly.
bool has_classic_image_name(const char* arg);

#endif  // TAVRIK_IMAGE_NAMES_H_

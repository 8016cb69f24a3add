#ifndef TAVRIK_IMAGE_NAMES_H_
#define TAVRIK_IMAGE_NAMES_H_

// The rules that pick image names out of the command-line arguments.

// True when the argument names an image: a name before ".img" or ".cbf"
// (any letter case), or an image stack (".h5", ".nxs").
bool is_image_argument(const char* arg);

// True for tavrik's own SMV products (names ending in ".spot.img" or
// ".sig.img", any letter case), which are never taken as images.
bool is_own_output(const char* arg);

// The rule applied to option values: at least five characters, ending in
// ".img" exactly.
bool has_classic_image_name(const char* arg);

#endif  // TAVRIK_IMAGE_NAMES_H_

#ifndef TAVRIK_SOURCES_WATCHED_NAMES_H_
#define TAVRIK_SOURCES_WATCHED_NAMES_H_

// Which files of a watched folder are inputs, by their names alone.

#include <string>

// True for a file tavrik takes as an image or a stack: an image name that is
// neither one of tavrik's own products nor one of its temporary files (a name
// starting with "." and ending in ".tmp"). `name` is the file name without
// its folders.
bool is_watched_input(const std::string& name);

// True for a stack's data file (a name ending in "_data_" and six digits
// before ".h5"): its frames are screened through the master that links it,
// so it is never an input of its own in a watched folder.
bool is_data_file_name(const std::string& name);

#endif  // TAVRIK_SOURCES_WATCHED_NAMES_H_

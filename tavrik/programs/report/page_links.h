#ifndef TAVRIK_REPORT_PAGE_LINKS_H_
#define TAVRIK_REPORT_PAGE_LINKS_H_

// Links from the report page to the pictures tavrik wrote, relative to the
// page's folder so that the page and its pictures can be moved together.

#include <filesystem>
#include <string>

// The absolute, lexically normal folder that will hold the page at
// `html_path` (relative paths are taken from the current directory).
std::filesystem::path page_folder(const std::string& html_path);

// The URL of `file_path` (relative to the current directory unless absolute)
// relative to `folder`, with every byte outside [A-Za-z0-9-._~/]
// percent-encoded, so that "#", "?", "%", ":" and markup characters in a file
// name stay part of the path.
std::string relative_href(const std::string& file_path, const std::filesystem::path& folder);

#endif  // TAVRIK_REPORT_PAGE_LINKS_H_

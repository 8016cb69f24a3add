#ifndef TAVRIK_MERGE_SHARD_ROWS_H_
#define TAVRIK_MERGE_SHARD_ROWS_H_

// The result rows of a shard's --json file (JSON Lines, one object a line),
// each kept as the text it was read as so that the merge writes it unchanged.

#include <string>
#include <vector>

struct shard_row {
  long long index = 0;    // 0-based position in the whole list of images and frames
  long long total = 0;    // length of that list
  std::string text;       // the line as read, without its line feed
  std::string origin;     // "FILE line N", for messages
  std::string spot_list;  // the image's own spot file among its outputs; empty when none
};

// Appends the rows of the file at path to rows. Returns false, with one message
// per fault in errors, when the file cannot be read or a non-empty line is not
// a row (a JSON object with whole numbers "index" >= 0 and "total" >= 1); the
// rows that were read are kept either way, so later checks can still name the
// positions they cover.
bool read_shard_rows(const std::string& path, std::vector<shard_row>& rows,
                     std::vector<std::string>& errors);

#endif  // TAVRIK_MERGE_SHARD_ROWS_H_

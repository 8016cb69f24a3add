#ifndef TAVRIK_SOURCES_LIVE_WATCH_PROCESS_H_
#define TAVRIK_SOURCES_LIVE_WATCH_PROCESS_H_

// A watched folder (--watch) as a live source: the folder watch runs in a
// source process of its own, so that the stacks it opens to follow their
// frames are parsed outside the run's process. It keeps the items that
// became ready, in that order, and hands the next one out when the run asks
// for it; its problems (a subfolder that cannot be watched, lost events) go
// to standard error.

#include <memory>
#include <string>

#include "cli/userdata.h"
#include "source_process.h"
#include "sources/watch/folder_watch.h"
#include "sources/work_list.h"

// One message of the watch process: the next ready item, or the end of the
// watch (idle for --idle seconds, or stopped).
struct watch_message {
  bool ended = false;
  watch_item item;
};

std::string encode_watch_message(const watch_message& message);
// False when `bytes` is no message of the watch process.
bool decode_watch_message(const std::string& bytes, watch_message& message);

// The work item of a watched file or stack frame, its products next to it
// or in --outdir, as for the same file given on the command line.
work_item watch_work_item(const watch_item& item, const userdata& settings);

namespace watch_process {

// Starts the watch of `folder`; null with `error` set when the folder
// cannot be watched.
std::unique_ptr<source_process> start(const std::string& folder, const watch_options& options,
                                      std::string& error);

}  // namespace watch_process

#endif  // TAVRIK_SOURCES_LIVE_WATCH_PROCESS_H_

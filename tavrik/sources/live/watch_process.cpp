// The watch process and its messages.

#include "watch_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

namespace {

// The largest message: two texts (a path, a reason) and a few bytes.
constexpr std::uint64_t largest_message = 1 << 20;

void put_text(std::string& bytes, const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
  bytes += text;
}

bool get_text(const std::string& bytes, std::size_t& at, std::string& text) {
  std::uint32_t size = 0;
  if (bytes.size() - at < sizeof size) return false;
  std::memcpy(&size, bytes.data() + at, sizeof size);
  at += sizeof size;
  if (bytes.size() - at < size) return false;
  text.assign(bytes, at, size);
  at += size;
  return true;
}

// Each problem of the watch as one line on standard error, in one write.
void report_problems(folder_watch& watch) {
  for (const std::string& problem : watch.take_problems()) {
    const std::string line = "tavrik: --watch: " + problem + "\n";
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;  // nothing more to do when standard error is gone
  }
}

bool send_message(source_channel& channel, const watch_message& message, std::size_t waiting) {
  const std::string bytes = encode_watch_message(message);
  return channel.send(bytes.data(), bytes.size(), static_cast<std::uint32_t>(waiting));
}

// Waits for the run's next request alone (the watch has ended).
bool wait_for_request(source_channel& channel) {
  pollfd request{channel.fd(), POLLIN, 0};
  while (poll(&request, 1, -1) < 0 && errno == EINTR) {
  }
  return channel.next_request();
}

// Takes ready items from the watch as they come, whether the run asked or
// not, so that "idle" means no new frame; answers each request with the
// oldest item kept, or with the end once the watch is over.
int watching_process(source_channel& channel, const std::string& folder,
                     const watch_options& options) {
  folder_watch watch(folder, options);
  std::string error;
  if (!watch.start(error)) {
    channel.refused(error);
    return 1;
  }
  channel.started();
  std::deque<watch_item> ready;
  bool asked = false;
  bool ended = false;
  for (;;) {
    report_problems(watch);
    if (asked && (!ready.empty() || ended)) {
      watch_message message;
      message.ended = ready.empty();
      if (!message.ended) message.item = std::move(ready.front());
      if (!message.ended) ready.pop_front();
      if (!send_message(channel, message, ready.size())) return 0;
      asked = false;
      continue;
    }
    if (ended) {
      if (!wait_for_request(channel)) return 0;
      asked = true;
      continue;
    }
    watch_item item;
    switch (watch.next(item, -1, channel.fd())) {
      case watch_result::item:
        ready.push_back(std::move(item));
        break;
      case watch_result::idle:
      case watch_result::stopped:
        ended = true;
        break;
      case watch_result::timed_out:  // the run's request, or its side closed
        if (asked || !channel.next_request()) return 0;
        asked = true;
        break;
    }
  }
}

}  // namespace

std::string encode_watch_message(const watch_message& message) {
  std::string bytes(1, message.ended ? 'e' : 'i');
  if (message.ended) return bytes;
  const auto frame = static_cast<std::int32_t>(message.item.frame);
  bytes.append(reinterpret_cast<const char*>(&frame), sizeof frame);
  bytes += message.item.repeat ? '1' : '0';
  put_text(bytes, message.item.path);
  put_text(bytes, message.item.open_error);
  return bytes;
}

bool decode_watch_message(const std::string& bytes, watch_message& message) {
  message = watch_message();
  if (bytes == "e") {
    message.ended = true;
    return true;
  }
  std::int32_t frame = 0;
  if (bytes.size() < 2 + sizeof frame || bytes[0] != 'i') return false;
  std::memcpy(&frame, bytes.data() + 1, sizeof frame);
  message.item.frame = frame;
  message.item.repeat = bytes[1 + sizeof frame] == '1';
  std::size_t at = 2 + sizeof frame;
  return get_text(bytes, at, message.item.path) && get_text(bytes, at, message.item.open_error) &&
         at == bytes.size();
}

work_item watch_work_item(const watch_item& item, const userdata& settings) {
  work_item work;
  work.file = item.path;
  work.frame = item.frame;
  work.open_error = item.open_error;
  if (item.frame > 0) {
    work.stem = frame_stem(stem_in_outdir(stack_stem(item.path), settings.outdir), item.frame);
  } else if (!item.open_error.empty()) {
    work.stem = stem_in_outdir(stack_stem(item.path), settings.outdir);
  } else {
    work.stem = stem_in_outdir(image_stem(item.path), settings.outdir);
  }
  return work;
}

std::unique_ptr<source_process> watch_process::start(const std::string& folder,
                                                     const watch_options& options,
                                                     std::string& error) {
  return source_process::start(
      [folder, options](source_channel& channel) {
        return watching_process(channel, folder, options);
      },
      largest_message, error);
}

// tavrik-replay: sends the frames of image files and stacks as Stream V2
// series on a bound ZeroMQ PUSH socket, the way a detector does, so that a
// receiver can be tried without one.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "replay_series.h"

namespace {

const char usage[] =
    "usage: tavrik-replay [options] ENDPOINT FILE...\n"
    "  ENDPOINT               where to bind the PUSH socket, e.g. tcp://*:31001; with\n"
    "                         tcp://127.0.0.1:* a free port is taken. The bound endpoint\n"
    "                         is printed on standard output first.\n"
    "  --compression C        bslz4 (default), lz4 or none\n"
    "  --rate HZ              frames a second; 0 (default): as fast as the receiver takes them\n"
    "  --series K             send the series K times (default 1)\n"
    "  --overload N           saturation_value when the files give no count cutoff\n"
    "  --channel NAME         the channel's name (default threshold_1)\n"
    "  --send-times FILE      write a line per image message once the socket has\n"
    "                         taken it: series_id, image_id and the Unix time in seconds\n"
    "                         (microseconds), for timing a receiver\n"
    "  --save DIR             write the messages of one series to DIR (start.cbor,\n"
    "                         image_NNNNNN.cbor, end.cbor) instead of sending them;\n"
    "                         no ENDPOINT then\n";

struct settings {
  replay_options replay;
  double rate = 0.0;
  long series = 1;
  std::string endpoint;
  std::string save_folder;
  std::string send_times;
  std::vector<std::string> files;
};

bool number_of(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0' && *value >= 0;
}

// "" when the command line is usable, else what is wrong with it.
std::string parse(int argc, char** argv, settings* s) {
  for (int k = 1; k < argc; ++k) {
    const std::string option = argv[k];
    const bool has_value = k + 1 < argc;
    const std::string value = has_value ? argv[k + 1] : "";
    double number = 0;
    if (option[0] == '-' && !has_value) return option + " needs a value";
    if (option == "--compression") {
      if (!stream_encoding::compression_named(argv[++k], &s->replay.how)) return "unknown compression " + value;
    } else if (option == "--rate") {
      if (!number_of(argv[++k], &s->rate)) return "--rate takes frames a second, not " + value;
    } else if (option == "--series") {
      if (!number_of(argv[++k], &number) || number < 1) return "--series takes a count, not " + value;
      s->series = static_cast<long>(number);
    } else if (option == "--overload") {
      if (!number_of(argv[++k], &s->replay.overload)) return "--overload takes a count, not " + value;
    } else if (option == "--save") {
      s->save_folder = argv[++k];
    } else if (option == "--send-times") {
      s->send_times = argv[++k];
    } else if (option == "--channel") {
      s->replay.channel = argv[++k];
    } else if (option[0] == '-') {
      return "unknown option " + option;
    } else if (s->endpoint.empty() && s->save_folder.empty()) {
      s->endpoint = option;
    } else {
      s->files.push_back(option);
    }
  }
  if (s->endpoint.empty() && s->save_folder.empty()) return "no endpoint";
  if (s->files.empty()) return "no files to replay";
  return std::string();
}

bool write_file(const std::string& path, const std::vector<unsigned char>& message) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(message.data(), 1, message.size(), file) == message.size();
  return std::fclose(file) == 0 && written;
}

// The messages of series 1 as files, for fuzz seeds and for a look inside.
bool save_series(encoded_series& series, const std::string& folder) {
  set_series_number(&series, 1);
  bool ok = write_file(folder + "/start.cbor", series.start) && write_file(folder + "/end.cbor", series.end);
  for (std::size_t k = 0; ok && k < series.images.size(); ++k) {
    char name[48];
    std::snprintf(name, sizeof name, "/image_%06zu.cbor", k);
    ok = write_file(folder + name, series.images[k]);
  }
  if (!ok) std::cerr << "tavrik-replay: cannot write the messages to " << folder << "\n";
  return ok;
}

// Messages handed to the socket and not yet sent: the socket sends them
// from the encoded series in place, without a copy (a copy of every frame
// would cost the sender as much processor time as it spares a receiver on
// the same machine), so the series is not rewritten while any is pending.
std::atomic<long> messages_in_flight{0};

void message_sent(void* /*data*/, void* /*hint*/) { messages_in_flight.fetch_sub(1); }

void send(zmq::socket_t& socket, const std::vector<unsigned char>& message) {
  zmq::message_t borrowed(const_cast<unsigned char*>(message.data()), message.size(), message_sent);
  messages_in_flight.fetch_add(1);
  socket.send(borrowed, zmq::send_flags::none);
}

// Waits until the socket has sent every message handed to it.
void wait_for_sends() {
  while (messages_in_flight.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The wall-clock time a message left for the socket, so that a receiver's
// rows, stamped by another process, can be set against it.
void note_send_time(std::FILE* times, long series_id, std::size_t image_id) {
  if (times == nullptr) return;
  const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(times, "%ld %zu %.6f\n", series_id, image_id, now.count());
  std::fflush(times);
}

void send_series(zmq::socket_t& socket, const encoded_series& series, long series_id, double rate,
                 std::FILE* times) {
  send(socket, series.start);
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < series.images.size(); ++k) {
    if (rate > 0) {
      std::this_thread::sleep_until(began + std::chrono::duration<double>(static_cast<double>(k) / rate));
    }
    send(socket, series.images[k]);
    note_send_time(times, series_id, k);
  }
  send(socket, series.end);
}

// Closes the --send-times file; false (and a line saying so) if its lines
// did not all reach it.
bool close_send_times(std::FILE* times, const std::string& path) {
  if (times == nullptr) return true;
  const bool written = !std::ferror(times);
  if (std::fclose(times) == 0 && written) return true;
  std::cerr << "tavrik-replay: " << path << ": cannot be written\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  const std::string wrong = parse(argc, argv, &s);
  if (!wrong.empty()) {
    std::cerr << "tavrik-replay: " << wrong << "\n" << usage;
    return 2;
  }
  // Opened before the encoding, which can take a while, so that a file that
  // cannot be made stops the run at once.
  std::FILE* times = nullptr;
  if (!s.send_times.empty() && s.save_folder.empty() &&
      (times = std::fopen(s.send_times.c_str(), "w")) == nullptr) {
    std::cerr << "tavrik-replay: " << s.send_times << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  encoded_series series;
  const std::string reason = encode_files(s.files, s.replay, &series);
  if (!reason.empty()) {
    std::cerr << "tavrik-replay: " << reason << "\n";
    close_send_times(times, s.send_times);
    return 1;
  }
  if (!s.save_folder.empty()) return save_series(series, s.save_folder) ? 0 : 1;
  int status = 0;
  try {
    zmq::context_t context;
    zmq::socket_t socket(context, zmq::socket_type::push);
    socket.bind(s.endpoint);
    std::cout << socket.get(zmq::sockopt::last_endpoint) << std::endl;
    for (long k = 1; k <= s.series; ++k) {
      wait_for_sends();
      set_series_number(&series, k);
      send_series(socket, series, k, s.rate, times);
    }
  } catch (const zmq::error_t& e) {
    std::cerr << "tavrik-replay: " << s.endpoint << ": " << e.what() << "\n";
    status = 1;
  }
  return close_send_times(times, s.send_times) ? status : 1;
}

// The run over the work list: the checks before any file is touched, the
// output folder, the common spot file, the result rows, and the items, in
// this process or in worker processes.

#include "batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "console/diagnostics.h"
#include "run/workers/isolated_frame_count.h"
#include "results/outcome.h"
#include "programs/report/report.h"
#include "results/result_writer.h"
#include "results/row_publisher.h"
#include "live_run.h"
#include "results/row_server.h"
#include "run_checks.h"
#include "run/stop/run_stop.h"
#include "sources/live/stream_receiver.h"
#include "sources/live/watch_process.h"
#include "sources/work_list.h"
#include "run/workers/workers.h"
#include "stream_feed.h"
#include "watch_feed.h"

namespace {

// With --json - the rows take standard output and the console block moves
// to standard error; restored when the run ends.
class console_on_stderr {
 public:
  explicit console_on_stderr(bool active)
      : saved_(active ? std::cout.rdbuf(std::cerr.rdbuf()) : nullptr) {}
  ~console_on_stderr() {
    if (saved_ != nullptr) std::cout.rdbuf(saved_);
  }
  console_on_stderr(const console_on_stderr&) = delete;
  console_on_stderr& operator=(const console_on_stderr&) = delete;

 private:
  std::streambuf* saved_;
};

// Empties the common spot file once, so that the run appends to a fresh one.
void reset_common_spot_file(const userdata& settings) {
  if (!settings.out_mosflm || settings.mosflm_file.empty()) return;
  std::cout << "If file '" << settings.mosflm_file << "' already exists, it is being deleted.\n";
  std::ofstream reset(settings.mosflm_file, std::ios::out | std::ios::trunc);
  if (!reset.is_open()) report_problem(settings.mosflm_file + ": cannot be written");
}

// The output folder is the first file the run touches; one that cannot be
// made ends the run as a usage error.
bool make_outdir(const std::string& outdir) {
  if (outdir.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(outdir, error);
  if (error) {
    report_problem("--outdir " + outdir + ": the output folder cannot be made (" + error.message() +
                   ")");
  }
  return !error;
}

std::vector<std::size_t> shard_positions(std::size_t total, const userdata& settings) {
  std::vector<std::size_t> positions;
  for (std::size_t index = 0; index < total; ++index) {
    if (in_shard(index, settings)) positions.push_back(index);
  }
  return positions;
}

int worker_count(const userdata& settings, std::size_t items) {
  const std::size_t wanted = settings.jobs == 0 ? static_cast<std::size_t>(usable_cores())
                                                : static_cast<std::size_t>(settings.jobs);
  return static_cast<int>(std::min(wanted, items));
}

// The processes that screen images at the same time: the workers, or this
// process alone.
int screening_processes(const userdata& settings, std::size_t items) {
  if (settings.live()) return settings.jobs == 0 ? usable_cores() : settings.jobs;
  if (settings.jobs == 1) return 1;
  return worker_count(settings, items);
}

// The settings of the run's images: while a core is left idle, an image's
// two marked pictures are compressed at the same time.
userdata settings_of_images(const userdata& settings, std::size_t items) {
  userdata images = settings;
  images.pictures_side_by_side = screening_processes(settings, items) < usable_cores();
  return images;
}

// The report over every row of the run, when asked for; a report that
// cannot be written counts as a product that could not be written.
int write_report(const userdata& settings, const result_writer& results) {
  if (settings.report_file.empty()) return results.exit_status();
  std::string error;
  if (write_report_html(results.rows(), settings.report_file, error)) return results.exit_status();
  report_problem(settings.report_file + ": the report cannot be written (" + error + ")");
  return exit_some_image_failed;
}

// The publishing process of --publish, started before any worker process so
// that no process forks while it holds a ZeroMQ context. Null without
// --publish, or when the endpoint cannot be bound (then `failed` is set).
std::unique_ptr<row_publisher> start_publisher(const userdata& settings, bool& failed) {
  failed = false;
  if (settings.publish_endpoint.empty()) return nullptr;
  std::string error;
  std::unique_ptr<row_publisher> publisher = row_publisher::start(settings.publish_endpoint, error);
  if (!publisher) {
    report_problem("--publish " + settings.publish_endpoint + ": cannot publish there (" + error +
                   ")");
    failed = true;
  }
  return publisher;
}

// The serving process of --serve, started like the publishing process and
// for the same reason. Null without --serve, or when the address cannot be
// bound (then `failed` is set).
std::unique_ptr<row_server> start_server(const userdata& settings, bool& failed) {
  failed = false;
  if (settings.serve.empty()) return nullptr;
  serve_address address;
  std::string error;
  std::unique_ptr<row_server> server;
  if (parse_serve_address(settings.serve, address, error)) {
    server = row_server::start(address, settings.serve_after, error);
  }
  if (!server) {
    report_problem("--serve " + settings.serve + ": cannot serve there (" + error + ")");
    failed = true;
    return nullptr;
  }
  report_problem("serving " + server->url());
  return server;
}

// The source process of a live run (--stream or --watch), started, as the
// publisher, before any worker process. Null without a live source, or
// when the source cannot start (then `failed` is set).
std::unique_ptr<source_process> start_live_source(const userdata& settings, bool& failed) {
  failed = false;
  std::string error;
  std::unique_ptr<source_process> source;
  if (!settings.stream_endpoint.empty()) {
    source = stream_receiver::start(settings.stream_endpoint, error);
    if (!source) {
      report_problem("--stream " + settings.stream_endpoint + ": cannot receive from there (" +
                     error + ")");
    }
  } else if (!settings.watch_folder.empty()) {
    watch_options options;
    options.recursive = settings.watch_recursive;
    options.new_only = settings.new_only;
    options.poll_seconds = settings.poll_seconds;
    options.idle_seconds = settings.idle_seconds;
    source = watch_process::start(settings.watch_folder, options, error);
    if (!source) {
      report_problem("--watch " + settings.watch_folder + ": cannot watch it (" + error + ")");
    }
  } else {
    return nullptr;
  }
  failed = !source;
  return source;
}

// The items of a live source, screened as they come.
void run_live_source(source_process& source, Kelvo::diffimage& analysis, const userdata& settings,
                     result_writer& results) {
  if (!settings.stream_endpoint.empty()) {
    stream_feed feed(settings);
    run_live(source, feed, analysis, settings, settings.idle_seconds, results);
  } else {
    // The watch itself tells idle time, as it sees every frame become ready.
    watch_feed feed(settings);
    run_live(source, feed, analysis, settings, 0, results);
  }
  source.finish();
}

}  // namespace

int run_batch(Kelvo::diffimage& analysis, const userdata& settings) {
  for (const std::string& note : settings.notes) report_problem(note);
  std::vector<std::string> notes;
  // With worker processes, no stack file is parsed in this process.
  const frame_counter counter = settings.jobs == 1 ? frame_counter(count_stack_frames)
                                                   : frame_counter(count_stack_frames_isolated);
  const bool live = settings.live();
  const std::vector<work_item> items =
      live ? std::vector<work_item>() : expand_work_list(settings, counter, notes);
  for (const std::string& note : notes) report_problem(note);
  warn_about_odd_values(settings, analysis);
  if (!run_may_start(settings, items) || !make_outdir(settings.outdir)) return exit_usage_error;

  int rows_fd = settings.json_file == "-" ? STDOUT_FILENO : -1;
  if (!settings.json_file.empty() && settings.json_file != "-") {
    rows_fd = open(settings.json_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (rows_fd < 0) {
      report_problem(settings.json_file + ": the result rows cannot be written there");
      return exit_usage_error;
    }
  }
  std::cout.flush();
  bool publish_failed = false;
  const std::unique_ptr<row_publisher> publisher = start_publisher(settings, publish_failed);
  if (publish_failed) return exit_usage_error;
  bool source_failed = false;
  const std::unique_ptr<source_process> source = start_live_source(settings, source_failed);
  if (source_failed) return exit_usage_error;
  bool serve_failed = false;
  const std::unique_ptr<row_server> server = start_server(settings, serve_failed);
  if (serve_failed) return exit_usage_error;
  console_on_stderr console(settings.json_file == "-");

  reset_common_spot_file(settings);
  const std::vector<std::size_t> positions = shard_positions(items.size(), settings);
  const std::string common_file = settings.out_mosflm ? settings.mosflm_file : "";
  const std::optional<std::size_t> run_total =
      live ? std::nullopt : std::optional<std::size_t>(positions.size());
  result_writer results(rows_fd, settings.json_file == "-" ? "standard output" : settings.json_file,
                        common_file, run_total);
  if (!settings.report_file.empty()) results.keep_rows();
  run_stop::install(run_total);
  results.publish_to(publisher.get());
  results.serve_to(server.get());
  const userdata image_settings = settings_of_images(settings, positions.size());
  if (source) {
    run_live_source(*source, analysis, image_settings, results);
  } else if (settings.jobs == 1) {
    run_in_process(items, positions, analysis, image_settings, results);
  } else if (!positions.empty()) {
    run_in_workers(items, positions, analysis, image_settings,
                   worker_count(settings, positions.size()), results);
  }
  int status = write_report(settings, results);
  if (rows_fd > STDOUT_FILENO && close(rows_fd) != 0) {
    report_problem(settings.json_file + ": cannot be written (" + std::strerror(errno) + ")");
    status = exit_some_image_failed;
  }
  if (publisher) publisher->finish();
  if (server) server->finish(run_stop::wake_fd());
  run_stop::end_if_requested();
  // A run that was given no image at all has not done what was asked.
  if (settings.images.empty() && !live) {
    report_problem("no image among the arguments");
    return exit_some_image_failed;
  }
  return status;
}

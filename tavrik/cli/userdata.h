#ifndef TAVRIK_USERDATA_H_
#define TAVRIK_USERDATA_H_

#include <cstddef>
#include <string>
#include <vector>

// Which frames of every stack a run takes: FIRST:LAST:STEP, 1-based and
// inclusive; last 0 means "to the end of the stack".
struct frame_selection {
  int first = 1;
  int last = 0;
  int step = 1;
};

// The run's user settings: one record for the whole run, written only by the
// option parser (and by main, which records the overload the run starts with).
struct userdata {
  bool out_spotjpeg = true;  // -ka: marked image as JPEG
  bool out_origjpeg = true;  // -kc: original image as JPEG
  bool out_sigjpeg = false;  // -kd: signal-height image as JPEG
  bool out_spotimg = false;  // -kb: marked image as SMV
  bool out_sigimg = false;   // -ke: signal-height image as SMV
  bool out_mosflm = false;   // -k8: MOSFLM spot list
  bool out_preview = false;  // --preview: STEM.preview.jpg; whatever serves pages sets it too
  std::string mosflm_file;   // -k9: one common spot file; empty: one per image
  double beam_x = -1.0;      // -k6, mm; negative: take it from the header
  double beam_y = -1.0;      // -k7, mm
  int spotbasearea = 16;     // -s3: spot base area of the summary statistics
  int jpeg_quality = 60;     // quality of every JPEG output

  bool overload_given = false;  // -k3 was on the command line: it beats the image's cutoff
  int overload = 65535;         // the overload of an image without its own cutoff

  std::string outdir;       // --outdir: every product goes here; empty: beside the image
  std::string json_file;    // --json: one result row per image; "-": standard output
  std::string report_file;  // --report: an HTML page over the result rows
  std::string publish_endpoint;  // --publish: ZeroMQ PUB endpoint of the rows; empty: none
  std::string serve;             // --serve: [ADDRESS:]PORT of the live page; empty: none
  int serve_after = 0;           // --serve-after: seconds of serving after the run
  double pixel_size = 0.0;  // --pixel-size, mm; 0: none given
  double distance = 0.0;    // --distance, mm
  double wavelength = 0.0;  // --wavelength, Å
  frame_selection frames;   // --frames
  int shard_index = 0;      // --shard K/N: take positions K modulo N
  int shard_count = 1;
  int jobs = 1;  // --jobs: worker processes; 0: every core the process may use
  double frame_timeout = 300.0;  // --frame-timeout: seconds a worker may take on one item
  // Not an option: the run sets it when it leaves a core idle, so that an
  // image's two marked JPEG pictures are compressed at the same time.
  bool pictures_side_by_side = false;

  // A live source: the run screens frames as they come.
  std::string stream_endpoint;  // --stream: ZeroMQ endpoint of a detector's stream
  std::string stream_channel;   // --channel: the channel screened; empty: the first
  std::string stream_name;      // --name: product stem of the frames; empty: series_ID
  int stream_series = 0;        // --series: end after this many series; 0: no limit
  std::string watch_folder;     // --watch: the folder watched
  bool watch_recursive = false;  // --recursive: its subfolders too
  double poll_seconds = 0.0;    // --poll: poll sizes and times this often; 0: inotify
  bool new_only = false;        // --new-only: files present at the start are left alone
  double idle_seconds = 0.0;    // --idle: end after this long without a frame; 0: never
  bool out_spotjpeg_given = false;  // -ka or -kc on the command line: a live run
  bool out_origjpeg_given = false;  // writes those pictures only then

  // True for a run over a live source (--stream or --watch).
  bool live() const { return !stream_endpoint.empty() || !watch_folder.empty(); }

  std::vector<std::string> images;  // image and stack names, in command-line order
  std::vector<std::string> notes;   // lines for standard error about ignored arguments
  // Positions in `images` of -k9 values taken as images by the rule for
  // option values (see has_classic_image_name).
  std::vector<std::size_t> mosflm_value_images;
};

#endif  // TAVRIK_USERDATA_H_

// The long options: one table of names and readers, and their help block.

#include "long_options.h"

#include "option_values.h"
#include "programs/report/live/serve_address.h"

namespace {

using value_reader = std::string (*)(const std::string& name, const char* value,
                                     userdata& settings);

// One row of the option table. Every reader has the same signature, so apply_long_option can call
// whichever one it finds without knowing the option. A new option needs a reader, a row in
// long_options and its own text in long_options_help, which is not built from the table.
struct long_option {
  const char* name;
  // Returns "" once the value is stored. Any other text makes parseargs stop with a usage error.
  value_reader read;
};

// Takes any text, so the option's name, needed only for messages, stays unnamed. An empty value is
// stored too and means the same as no --outdir: products go beside the image.
std::string read_outdir(const std::string&, const char* value, userdata& settings) {
  settings.outdir = value;
  return "";
}

// "-" is stored like any other name; nothing here gives it its meaning of standard output.
std::string read_json(const std::string&, const char* value, userdata& settings) {
  settings.json_file = value;
  return "";
}

// A non-empty name also has an effect after the walk: parseargs then turns out_preview on.
std::string read_report(const std::string&, const char* value, userdata& settings) {
  settings.report_file = value;
  return "";
}

// The selection is replaced as a whole, so with --frames 1:10:2 and later --frames 5:8 the step is
// 1 again, not 2.
std::string read_frames(const std::string& name, const char* value, userdata& settings) {
  return frames_value(name, value, settings.frames);
}

// Zero is refused because 0 in the settings stands for "none given".
std::string read_pixel_size(const std::string& name, const char* value, userdata& settings) {
  return positive_value(name, value, settings.pixel_size);
}

std::string read_distance(const std::string& name, const char* value, userdata& settings) {
  return positive_value(name, value, settings.distance);
}

std::string read_wavelength(const std::string& name, const char* value, userdata& settings) {
  return positive_value(name, value, settings.wavelength);
}

// Sets both shard fields or neither. 0/1 equals the defaults, so settle_live_run lets it pass with
// a live source, while 0/2 is refused there.
std::string read_shard(const std::string& name, const char* value, userdata& settings) {
  return shard_value(name, value, settings.shard_index, settings.shard_count);
}

// The lower bound is 0, not 1, because 0 asks for one worker per core.
std::string read_jobs(const std::string& name, const char* value, userdata& settings) {
  return int_value_at_least(name, value, 0, settings.jobs);
}

std::string read_publish(const std::string& name, const char* value, userdata& settings) {
  // An empty endpoint in the settings means "do not publish", so storing one would silently drop
  // the option. The form of a non-empty endpoint is not checked here.
  if (value[0] == '\0') return name + ": '' is not an endpoint (e.g. tcp://*:5557)";
  settings.publish_endpoint = value;
  return "";
}

// Checks the address while the arguments are read, so a bad port ends the run as a usage error
// before any image is analysed.
std::string read_serve(const std::string& name, const char* value, userdata& settings) {
  // Filled only to test the value: the settings keep the text as typed, and the parsed address is
  // dropped on return.
  serve_address address;
  std::string error;
  if (!parse_serve_address(value, address, error)) {
    return name + ": '" + value + "' is not [ADDRESS:]PORT (a port from 0 to 65535)";
  }
  // A non-empty text here makes parseargs turn the previews on after the walk.
  settings.serve = value;
  return "";
}

// Whole seconds only, unlike --poll and --idle: 1.5 is refused here. 0 is allowed and means no
// serving after the run.
std::string read_serve_after(const std::string& name, const char* value, userdata& settings) {
  return int_value_at_least(name, value, 0, settings.serve_after);
}

// Fractions such as 0.5 are taken. 0 is refused, so it cannot be used to ask for no limit.
std::string read_frame_timeout(const std::string& name, const char* value, userdata& settings) {
  return positive_value(name, value, settings.frame_timeout);
}

// A stored endpoint makes settings.live() true. settle_live_run then turns off the JPEG pictures
// not asked for and refuses --watch, image arguments and a shard count above 1.
std::string read_stream(const std::string& name, const char* value, userdata& settings) {
  // Stored empty, the value would leave live() false and the run would go on as an ordinary one.
  if (value[0] == '\0') return name + ": '' is not an endpoint (e.g. tcp://dcu:31001)";
  settings.stream_endpoint = value;
  return "";
}

std::string read_channel(const std::string& name, const char* value, userdata& settings) {
  // Empty in the settings means the first channel, so an empty value is refused rather than
  // quietly taken as that default.
  if (value[0] == '\0') return name + ": '' is not a channel name";
  settings.stream_channel = value;
  return "";
}

std::string read_name(const std::string& name, const char* value, userdata& settings) {
  const std::string stem = value;
  // The stem names files and must not choose their folder: run7 passes, while a/run7 is refused
  // with a pointer to --outdir.
  if (stem.empty() || stem.find('/') != std::string::npos) {
    return name + ": '" + stem + "' is not a file name stem (no folder; see --outdir)";
  }
  settings.stream_name = stem;
  return "";
}

// The lower bound is 1 because 0 in the settings means no limit on the number of series.
std::string read_series(const std::string& name, const char* value, userdata& settings) {
  return int_value_at_least(name, value, 1, settings.stream_series);
}

// Like --stream, a stored folder makes the run a live one. Whether the folder exists is not
// checked here.
std::string read_watch(const std::string& name, const char* value, userdata& settings) {
  if (value[0] == '\0') return name + ": '' is not a folder";
  settings.watch_folder = value;
  return "";
}

// The value cannot be left out: in "--recursive --poll 2" the text --poll is taken as the value
// and refused as not 0 or 1.
std::string read_recursive(const std::string& name, const char* value, userdata& settings) {
  return switch_value(name, value, settings.watch_recursive);
}

// 0 is refused because poll_seconds of 0 means waiting for inotify events instead of polling.
std::string read_poll(const std::string& name, const char* value, userdata& settings) {
  return positive_value(name, value, settings.poll_seconds);
}

std::string read_new_only(const std::string& name, const char* value, userdata& settings) {
  return switch_value(name, value, settings.new_only);
}

// 0 is refused because idle_seconds of 0 means never ending for lack of frames.
std::string read_idle(const std::string& name, const char* value, userdata& settings) {
  return positive_value(name, value, settings.idle_seconds);
}

// A 0 stored here is not final: when --serve or --report is given, parseargs sets out_preview
// after the walk, whatever the order of the options.
std::string read_preview(const std::string& name, const char* value, userdata& settings) {
  return switch_value(name, value, settings.out_preview);
}

// --help and --version have no row: they take no value, and parseargs returns on them before it
// asks is_long_option. A row added for either would never be reached from there.
const long_option long_options[] = {
    {"--outdir", read_outdir},
    {"--json", read_json},
    {"--report", read_report},
    {"--frames", read_frames},
    {"--pixel-size", read_pixel_size},
    {"--distance", read_distance},
    {"--wavelength", read_wavelength},
    {"--shard", read_shard},
    {"--jobs", read_jobs},
    {"--preview", read_preview},
    {"--publish", read_publish},
    {"--frame-timeout", read_frame_timeout},
    {"--stream", read_stream},
    {"--channel", read_channel},
    {"--name", read_name},
    {"--series", read_series},
    {"--watch", read_watch},
    {"--recursive", read_recursive},
    {"--poll", read_poll},
    {"--new-only", read_new_only},
    {"--idle", read_idle},
    {"--serve", read_serve},
    {"--serve-after", read_serve_after},
};

// Compares whole names, so no shortening is accepted: --frame matches neither --frames nor
// --frame-timeout, and --jobs=4 does not match --jobs. parseargs then treats such an argument as a
// short flag, which ends in "unknown option".
const long_option* find_long_option(const std::string& arg) {
  // The loop variable must be a reference: with a copy, the returned pointer would point to a
  // local that is gone. As it is, it points into the table, which lives as long as the program.
  for (const long_option& option : long_options) {
    if (arg == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// Written by hand, so a changed default in userdata must be changed here too, such as
// frame_timeout = 300.0 and "Default is 300". A const at namespace scope is private to its source
// file by default; the extern declaration in the included header is what lets print_help reach
// this one.
const char* const long_options_help =
    "   Long Options (each followed by its value, except --help and --version):\n"
    "\n"
    "       --outdir DIR       Write every product of every image into DIR (made if missing)\n"
    "                          instead of beside the image. The common spot file (-k9) stays\n"
    "                          where its path says.\n"
    "\n"
    "       --json FILE        Write one JSON object per image (JSON Lines) into FILE;\n"
    "                          '-' writes them to standard output and the console lines to\n"
    "                          standard error.\n"
    "\n"
    "       --report FILE      Write an HTML page over the results of every image into FILE.\n"
    "\n"
    "       --preview 0|1      1: also write STEM.preview.jpg, at most 1024 pixels on its\n"
    "                          longer side, each block shown by its largest value on a\n"
    "                          square-root grey scale from the median to the 99.5th\n"
    "                          percentile, with the marks of the marked image. Default is 0.\n"
    "\n"
    "       --publish ENDPOINT Publish every result row, as --json writes it, as one\n"
    "                          ZeroMQ message on a PUB socket bound to ENDPOINT (e.g.\n"
    "                          tcp://*:5557), then {\"end\": true, ...} with the run's counts.\n"
    "                          A subscriber gets only what is published after it connects;\n"
    "                          one that cannot keep up loses messages, never slows the run.\n"
    "\n"
    "       --serve [ADDRESS:]PORT  Serve the live report page over this run's rows as they\n"
    "                          are written, with the products they name, read-only and with\n"
    "                          no authentication, on 127.0.0.1 unless ADDRESS is given;\n"
    "                          port 0 picks a free one. The address goes to standard error.\n"
    "       --serve-after SECONDS  Go on serving that long after the run ends (a signal\n"
    "                          ends the wait). Default is 0.\n"
    "                          --serve and --report also write the previews (--preview 1).\n"
    "\n"
    "       --frames F:L[:S]   Frames F to L (1-based, inclusive), every S-th, of every image\n"
    "                          stack (.h5, .nxs); with --watch, of every watched stack;\n"
    "                          with --stream, of every series' images (N = image_id + 1).\n"
    "                          Default: every frame.\n"
    "\n"
    "       --pixel-size MM    Pixel size for images whose header gives none.\n"
    "       --distance MM      Detector distance for images whose header gives none.\n"
    "       --wavelength A     Wavelength (Angstrom) for images whose header gives none.\n"
    "\n"
    "       --jobs N           Analyse N images at a time in N worker processes; 0: one per\n"
    "                          core. Output stays in command-line order. Default is 1.\n"
    "\n"
    "       --shard K/N        Take only the images whose position in the list (frames of\n"
    "                          stacks count one by one) is K modulo N.\n"
    "\n"
    "       --frame-timeout S  With worker processes (--jobs other than 1, and every live\n"
    "                          run): an image not done after S seconds has its worker ended\n"
    "                          and replaced, and fails with \"timed out\". Default is 300.\n"
    "\n"
    "   Live screening (frames screened as they come, in worker processes even with\n"
    "   --jobs 1; rows in the order frames became ready, \"index\" counting them and\n"
    "   \"total\" null; no --shard; pictures and spot lists only when -ka, -kc and the\n"
    "   like are given):\n"
    "\n"
    "       --stream ENDPOINT  Receive a detector's Stream V2 frames on a ZeroMQ PULL socket\n"
    "                          connected to ENDPOINT (e.g. tcp://dcu:31001). ZeroMQ hands\n"
    "                          each message to one receiver only: run one tavrik per stream.\n"
    "                          Frames are named STEM_NNNNNN (N = image_id + 1); rows carry\n"
    "                          the endpoint as \"file\" and N as \"frame\". Geometry options\n"
    "                          fill what the start message lacks; with --pixel-size,\n"
    "                          --distance, --wavelength, -k6 and -k7 all given, frames whose\n"
    "                          start was missed are screened too.\n"
    "       --channel NAME     The channel screened. Default: the first one.\n"
    "       --name STEM        Product stem of the frames. Default: series_ID.\n"
    "       --series N         End after N series.\n"
    "\n"
    "       --watch DIR        Screen every image or stack in DIR once it is complete\n"
    "                          (closed after writing or moved into place); files there at\n"
    "                          the start first, in name order. Stacks are followed as they\n"
    "                          grow; a file written again is screened again.\n"
    "       --recursive 0|1    1: subfolders too, those made later included.\n"
    "       --poll S           Poll sizes and times every S seconds instead of waiting for\n"
    "                          events (network file systems): a file is complete when it\n"
    "                          held still over two polls.\n"
    "       --new-only 0|1     1: leave the files there at the start alone.\n"
    "\n"
    "       --idle S           End after S seconds without a new frame.\n"
    "\n"
    "       --help             Print this text.\n"
    "       --version          Print the version.\n"
    "\n"
    "   Image names end in .img, .cbf or .mar and digits (.mar2300), any letter case, followed\n"
    "   or not by .gz or .bz2 (inflated in memory); image stacks end in .h5 or .nxs.\n"
    "   Names ending in .spot.img or .sig.img are tavrik's own outputs and are not analysed.\n"
    "   Nothing is written over an input: --json, --report or -k9 naming an image (or a name\n"
    "   taken as one), a product landing on an input, two images whose products share a\n"
    "   name, or an --outdir that cannot be made stop the run before any file is touched.\n"
    "   -k9 empties its file at start.\n"
    "   Exit status: 0 when every image was analysed and every product written, 1 for a usage\n"
    "   error, 2 when any image could not be read, was skipped or failed, or a product could\n"
    "   not be written, or when no argument was an image.\n"
    "\n"
    "   Coordinates:\n"
    "\n"
    "       X (-k6, beam_x_mm in --json rows) runs along the slow axis, the rows of the file;\n"
    "       Y (-k7, beam_y_mm) along the fast axis, the pixels of a row; both in mm (pixels\n"
    "       times the pixel size). A CBF's Beam_xy and a NeXus beam_center_x/beam_center_y give\n"
    "       (fast, slow) in pixels, so -k6 = slow x pixel size and -k7 = fast x pixel size:\n"
    "       Beam_xy (1230.10, 1310.50) pixels with 0.172 mm pixels gives\n"
    "       -k6 225.406 -k7 211.5772.\n"
    "\n";

// parseargs asks this before it looks at the leading '-'. A true answer also means that the next
// argument is consumed as the value.
bool is_long_option(const std::string& arg) { return find_long_option(arg) != nullptr; }

// Options are applied one by one as they are met, so a repeated option overwrites the earlier
// value and the last one wins. A refused value leaves the field as it was.
std::string apply_long_option(const std::string& name, const char* value, userdata& settings) {
  const long_option* option = find_long_option(name);
  // parseargs calls this only after is_long_option said yes; the test keeps any other caller from
  // reading through a null pointer.
  if (option == nullptr) return name + ": unknown option";
  return option->read(name, value, settings);
}

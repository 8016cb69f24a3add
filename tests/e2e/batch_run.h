#ifndef TESTS_E2E_BATCH_RUN_H_
#define TESTS_E2E_BATCH_RUN_H_

// Runs of the tavrik binary that keep standard output and standard error
// apart, and the result rows of --json.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "run_command.h"
#include "temp_dir.h"

struct batch_run {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs tavrik with the arguments in `cwd`, with standard output and error
// caught in files of `scratch`. `program`, when given, is the command line
// that stands for tavrik (e.g. a copy run as another user).
inline batch_run run_batch_command(const std::string& cwd, const std::vector<std::string>& args,
                                   const temp_dir& scratch, const std::string& program = "") {
  std::string command =
      "cd " + shell_quote(cwd) + " && " + (program.empty() ? shell_quote(TAVRIK_BIN) : program);
  for (const std::string& a : args) command += " " + shell_quote(a);
  const std::string out = scratch.file("stdout.txt");
  const std::string err = scratch.file("stderr.txt");
  command += " >" + shell_quote(out) + " 2>" + shell_quote(err);
  batch_run run;
  run.status = run_program("sh", {"-c", command}).status;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// The rows of a JSON Lines text.
inline std::vector<nlohmann::ordered_json> json_rows(const std::string& text) {
  std::vector<nlohmann::ordered_json> rows;
  for (const std::string& line : split_lines(text)) {
    rows.push_back(nlohmann::ordered_json::parse(line));
  }
  return rows;
}

// The figures a row shares with the row of the same frame read from a file.
inline const char* const figure_keys[] = {
    "status",         "spots",         "spot_quality",          "resolution_1",
    "resolution_2",   "ice_rings",     "ice_ring_max_strength", "ice_ring_summary",
    "max_overload_patch", "local_maxima", "underload",          "overload",
    "pixel_size_mm",  "distance_mm",   "wavelength_a",          "beam_x_mm",
    "beam_y_mm"};

// The verdict line of each console block, by the block's image name.
inline std::map<std::string, std::string> verdicts_by_name(const std::string& console) {
  std::map<std::string, std::string> verdicts;
  const std::string opening = "Processing image file ";
  std::string name;
  for (const std::string& line : split_lines(console)) {
    if (line.rfind(opening, 0) == 0) {
      name = line.substr(opening.size(), line.rfind(" ......") - opening.size());
    } else if (line.rfind("  #Spot:", 0) == 0) {
      verdicts[name] = line;
    }
  }
  return verdicts;
}

#endif  // TESTS_E2E_BATCH_RUN_H_

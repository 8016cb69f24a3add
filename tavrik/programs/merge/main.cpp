// tavrik-merge: the rows of the shards of one data set, in list order, as one
// unsharded run writes them; optionally the common spot file rebuilt.

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "row_order.h"
#include "shard_rows.h"
#include "spot_rebuild.h"
#include "whole_files/whole_file.h"

namespace {

// Merges shard row files into one ordered file and turns failures into messages and exit status 1.
// main parses the arguments, gathers the rows of all shards and has order_rows sort and check
// them; with --spots it then renames the spot lists in the rows and rebuilds the common file
// before write_rows saves the result. Faults found while reading or ordering stop the run before
// any output is written.
constexpr const char* usage =
    "Usage: tavrik-merge -o MERGED.jsonl [--spots FILE] SHARD.jsonl...\n"
    "\n"
    "Joins the --json files that the runs 'tavrik --shard K/N' of one data set\n"
    "wrote into one file with the rows in list order, as a single run writes\n"
    "them. Every position of the list must be there exactly once; a missing or\n"
    "doubled one is named and nothing is written (exit status 1).\n"
    "\n"
    "  -o FILE        the merged rows\n"
    "  --spots FILE   also rebuild the common spot file (what -k9 FILE writes) from\n"
    "                 the images' own spot lists (the shards ran with -k8 1), and\n"
    "                 name FILE in the rows' outputs in their place, as a single\n"
    "                 run with -k9 FILE does; run this in the folder the shards\n"
    "                 ran in\n";

struct merge_arguments {
  std::string output;
  std::string spots;
  std::vector<std::string> shards;
};

int fail(const std::string& message) {
  std::cerr << "tavrik-merge: " << message << "\n";
  return 1;
}

// False, with the reason in error, for an unknown option or a missing value.
bool parse_arguments(int argc, char** argv, merge_arguments& args, std::string& error) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument count as shard names, and after "--" so does everything
    // else: "-- -a.jsonl" names the file "-a.jsonl".
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      args.shards.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-o" || arg == "--spots") {
      // The next argument is taken as the value even when it starts with a dash; a repeated option
      // keeps the last value.
      if (i + 1 >= argc) {
        error = arg + " needs a file name";
        return false;
      }
      (arg == "-o" ? args.output : args.spots) = argv[++i];
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  if (args.output.empty())
    error = "no output file (-o MERGED.jsonl)";
  else if (args.shards.empty())
    error = "no shard files";
  // An empty error means success, so the caller must pass it in empty.
  return error.empty();
}

bool write_rows(const std::vector<shard_row>& rows, const std::string& path,
                std::string& reason) {
  std::string text;
  // Puts back the line feed that reading stripped, after the last row too.
  for (const shard_row& row : rows) text += row.text + '\n';
  return write_whole_file(path, text, reason);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << usage;
    return 0;
  }
  merge_arguments args;
  std::string error;
  if (!parse_arguments(argc, argv, args, error)) {
    std::cerr << "tavrik-merge: " << error << "\n" << usage;
    return 1;
  }

  // Every shard is read even after a fault, so that the report names all of them.
  std::vector<shard_row> rows;
  std::vector<std::string> errors;
  for (const std::string& shard : args.shards) read_shard_rows(shard, rows, errors);
  // order_rows takes the total from the first row, so it must not get an empty list.
  if (rows.empty())
    errors.push_back("no rows in the shard files: nothing to merge");
  else
    order_rows(rows, errors);
  if (!errors.empty()) {
    for (const std::string& message : errors) std::cerr << "tavrik-merge: " << message << "\n";
    return fail("not merged: the shards are not one whole data set");
  }

  if (!args.spots.empty()) {
    // Changes the rows' text but leaves spot_list alone, which rebuild_spot_file still needs to
    // find each image's own list. Because this comes first, a row that cannot be renamed stops the
    // run before the spot file is opened.
    if (!name_common_spot_file(rows, args.spots, errors)) {
      for (const std::string& message : errors) std::cerr << "tavrik-merge: " << message << "\n";
      return fail("not merged: rows not written by tavrik");
    }
    if (!rebuild_spot_file(rows, args.spots, error)) return fail(error);
  }
  if (!write_rows(rows, args.output, error)) return fail("cannot write " + args.output + ": " + error);
  return 0;
}

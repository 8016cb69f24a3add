// tavrik-report: one HTML page over the result files of tavrik runs.

#include <iostream>
#include <string>
#include <vector>

#include "report.h"
#include "result_rows.h"
#include "programs/report/live/serve_address.h"
#include "programs/report/live/serve_rows.h"

namespace {

// The stream is a parameter because the text goes to standard output when asked for with --help
// and to standard error after a usage error.
void print_usage(std::ostream& out) {
  out << "usage: tavrik-report -o REPORT.html RESULTS.jsonl [RESULTS.jsonl ...]\n"
         "       tavrik-report --serve [ADDRESS:]PORT RESULTS.jsonl [RESULTS.jsonl ...]\n"
         "\n"
         "Writes one self-contained HTML page over the result rows that tavrik's\n"
         "--json wrote (JSON Lines; \"-\" reads standard input): plots of every\n"
         "frame's figures, a sortable table with the marked pictures, a summary.\n"
         "Pictures are linked relative to the page, as seen from the current\n"
         "directory, which must be the one tavrik ran in.\n"
         "\n"
         "  -o, --output FILE   the page to write\n"
         "  --serve [ADDRESS:]PORT\n"
         "                      serve the live page over HTTP instead (on 127.0.0.1\n"
         "                      unless ADDRESS is given; port 0 picks a free one, and the\n"
         "                      address is printed on standard error) until SIGINT or\n"
         "                      SIGTERM, reading the files again as they grow, so that a\n"
         "                      page over a run's --json file fills as the run goes.\n"
         "                      Read-only, no authentication: it serves the page, the\n"
         "                      rows and the pictures and logs the rows name, to anyone\n"
         "                      who can reach the address.\n"
         "  -h, --help          this text\n"
         "\n"
         "Exit status: 0 when every row went into the page, 1 when the page could not\n"
         "be written or inputs were left out (each named on standard error), 2 after\n"
         "a usage error. With --serve, after the signal: 0 when every line was a row,\n"
         "1 when lines were left out or the address could not be bound.\n";
}

// Returns the exit status so that main can report and leave in one statement.
int usage_error(const std::string& why) {
  std::cerr << "tavrik-report: " << why << '\n';
  print_usage(std::cerr);
  return 2;
}

}  // namespace

// Arguments are read in one pass, then checked as a whole, and then one of two modes runs:
// serve_rows until a signal, or reading all inputs and writing the page once. Nothing is opened or
// written before the checks have passed.
int main(int argc, char** argv) {
  std::string html_path;
  std::vector<std::string> inputs;
  bool serve = false;
  serve_address address;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Acts as soon as it is met: arguments after it are not looked at, but an error in an earlier
    // one has already ended the program.
    if (arg == "-h" || arg == "--help") {
      print_usage(std::cout);
      return 0;
    }
    if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return usage_error(arg + " needs a file name");
      // The next argument is taken as the value whatever it looks like, even with a leading dash.
      // When the option is repeated, the last value wins.
      html_path = argv[++i];
    } else if (arg == "--serve") {
      if (i + 1 >= argc) return usage_error(arg + " needs [ADDRESS:]PORT");
      std::string error;
      if (!parse_serve_address(argv[++i], address, error)) return usage_error("--serve: " + error);
      // The port cannot show whether the option was given, since 0 is a valid choice, so a flag
      // records it.
      serve = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + arg);
    } else {
      inputs.push_back(arg);
    }
  }
  // Together with the next test this leaves exactly one mode. An empty file name after -o counts
  // as no page.
  if (html_path.empty() && !serve) return usage_error("no output page (-o FILE) and no --serve");
  if (!html_path.empty() && serve) return usage_error("-o and --serve do not go together");
  if (inputs.empty()) return usage_error("no result file");
  if (serve) {
    for (const auto& input : inputs) {
      if (input == "-") return usage_error("--serve follows files; standard input cannot be served");
    }
    return serve_rows(inputs, address);
  }

  std::vector<nlohmann::ordered_json> rows;
  std::vector<std::string> problems;
  bool complete = true;
  // The call stands left of && so that every input is read even after one has failed; the other
  // way round, the first failure would skip the rest.
  for (const auto& input : inputs) complete = read_result_rows(input, rows, problems) && complete;
  for (const auto& problem : problems) std::cerr << "tavrik-report: " << problem << '\n';

  std::string error;
  // The page is written even when there were problems, from the rows that could be read; the exit
  // status then still becomes 1.
  if (!write_report_html(rows, html_path, error)) {
    std::cerr << "tavrik-report: " << error << '\n';
    return 1;
  }
  return complete ? 0 : 1;
}

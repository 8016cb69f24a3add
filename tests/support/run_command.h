#ifndef TESTS_SUPPORT_RUN_COMMAND_H_
#define TESTS_SUPPORT_RUN_COMMAND_H_

// Runs the built tavrik binary (or another program) and captures its
// standard output and exit status, for end-to-end tests.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

struct command_result {
  std::string out;
  int status = -1;  // exit status, or -1 when the program did not exit normally
};

// Quotes one argument for the shell.
inline std::string shell_quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a shell command line and captures what it writes to standard output.
inline command_result run_shell(const std::string& command) {
  command_result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  const int raw = pclose(pipe);
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  return result;
}

inline command_result run_program(const std::string& program, const std::vector<std::string>& args) {
  std::string command = shell_quote(program);
  for (const auto& a : args) command += " " + shell_quote(a);
  return run_shell(command + " 2>/dev/null");
}

// Runs program in folder with standard error folded into the output, for
// tests that check the messages.
inline command_result run_program_in(const std::string& folder, const std::string& program,
                                     const std::vector<std::string>& args) {
  std::string command = "cd " + shell_quote(folder) + " && " + shell_quote(program);
  for (const auto& a : args) command += " " + shell_quote(a);
  return run_shell(command + " 2>&1");
}

inline command_result run_tavrik(const std::vector<std::string>& args) {
  return run_program(TAVRIK_BIN, args);
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

#endif  // TESTS_SUPPORT_RUN_COMMAND_H_

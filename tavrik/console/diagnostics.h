#ifndef TAVRIK_DIAGNOSTICS_H_
#define TAVRIK_DIAGNOSTICS_H_

#include <iostream>
#include <string>

// Lines for standard error: what went wrong or what was left out, always
// starting with "tavrik: " so that they stand apart from the console block.
inline void report_problem(const std::string& text) {
  std::cerr << "tavrik: " << text << '\n' << std::flush;
}

#endif  // TAVRIK_DIAGNOSTICS_H_

#ifndef TAVRIK_REPORT_SERVE_ROWS_H_
#define TAVRIK_REPORT_SERVE_ROWS_H_

// tavrik-report --serve: the live page over result files, followed as they
// grow, until SIGINT or SIGTERM.

#include <string>
#include <vector>

#include "serve_address.h"

// Serves the rows of `inputs` (files, not standard input) at `address`,
// printing the page's address on standard error. Returns the exit status:
// 0 when every line was a row, 1 when lines were left out or the address
// could not be bound.
int serve_rows(const std::vector<std::string>& inputs, const serve_address& address);

#endif  // TAVRIK_REPORT_SERVE_ROWS_H_

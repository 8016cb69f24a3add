#ifndef TAVRIK_NETWORK_ROW_SERVING_H_
#define TAVRIK_NETWORK_ROW_SERVING_H_

// The serving process of --serve (see results/row_server.h): the live page
// over the rows the run sends, served until the run's side is gone or, after
// the end message, for `serve_after` seconds more or until the run's side
// closes the socket.

#include "programs/report/live/serve_address.h"
#include "results/row_sink_process.h"

int serve_rows(row_sink_channel& channel, const serve_address& address, int serve_after);

#endif  // TAVRIK_NETWORK_ROW_SERVING_H_

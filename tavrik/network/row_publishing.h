#ifndef TAVRIK_NETWORK_ROW_PUBLISHING_H_
#define TAVRIK_NETWORK_ROW_PUBLISHING_H_

// The publishing process of --publish (see results/row_publisher.h): binds
// a ZeroMQ PUB socket, says whether it could, and publishes each row the
// run sends until the end message.

#include <string>

#include "results/row_sink_process.h"

int publish_rows(row_sink_channel& channel, const std::string& endpoint);

#endif  // TAVRIK_NETWORK_ROW_PUBLISHING_H_

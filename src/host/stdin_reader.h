#pragma once
// The stdin reader: turns input lines into requests for the request tasks.
#include <cstddef>
#include <functional>
#include <vector>

#include "json/host_request.h"
#include "protocol/event_sink.h"

namespace zelk::host {

// Takes the requests read together and empties `batch`; answering false ends the reading.
using RequestDelivery = std::function<bool(std::vector<json::HostRequest>& batch)>;

// Reads request lines from `fd` until end of input or a read error, handing the requests to
// `deliver` on the calling thread as they are read: a delivery that waits holds further input
// in the front end's pipe, and no request is dropped. Blank lines are skipped; a line that
// is not a request (invalid UTF-8 included) is answered at once with an error line (id null)
// on `output`. A stop signal on `stop_fd` (platform/stop_signals.h; -1: none) ends the input
// there and then.
void read_stdin_requests(int fd, const RequestDelivery& deliver, protocol::EventSink& output,
                         int stop_fd = -1);

}  // namespace zelk::host

#pragma once
// The stdin reader: turns input lines into requests for the command loop.
#include <cstddef>

#include "json/host_request.h"
#include "protocol/event_sink.h"
#include "runtime/channel.h"

namespace zelk::host {

inline constexpr std::size_t kRequestChannelCapacity = 1024;

// The channel from the stdin reader to the command loop. Bounded: a reader that finds it
// full waits, and so leaves further input in the front end's pipe; no request is dropped.
class RequestChannel : public runtime::Channel<json::HostRequest> {
 public:
  RequestChannel() : Channel(kRequestChannelCapacity) {}
};

// Reads request lines from `fd` until end of input or a read error. Blank lines are
// skipped; a line that is not a request (invalid UTF-8 included) is answered at once with
// an error line (id null) on `output`. Returns without closing `requests`. A stop signal
// on `stop_fd` (platform/stop_signals.h; -1: none) ends the input there and then.
void read_stdin_requests(int fd, runtime::Channel<json::HostRequest>& requests,
                         protocol::EventSink& output, int stop_fd = -1);

}  // namespace zelk::host

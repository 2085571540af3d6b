#pragma once
// The stdin reader: turns input lines into requests for the request tasks.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/host_request.h"
#include "protocol/event_sink.h"

namespace zelk::host {

// Request lines read from `fd` a batch at a time. The reading may move from thread to thread,
// but only one thread reads at a time: the object itself takes no lock. Blank lines are
// skipped; a line that is not a request (invalid UTF-8 included) is answered at once with an
// error line (id null) on `output`. A stop signal on `stop_fd` (platform/stop_signals.h; -1:
// none) ends the input there and then.
class StdinRequests {
 public:
  StdinRequests(int fd, protocol::EventSink& output, int stop_fd = -1)
      : fd_(fd), stop_fd_(stop_fd), output_(output) {}

  enum class Next { Requests, Ended, Quiet };

  // Adds the next requests to `batch` (empty on entry): those of the lines read so far, else
  // those of the next read, waiting for input. A few at a time: one hand-off per batch, not
  // per line, yet not a whole read's worth, so the first requests start meanwhile. Answers
  // Ended, with `batch` left empty, once the input has ended; with `quiet`, answers Quiet when
  // no input came for that long.
  Next next(std::vector<json::HostRequest>& batch,
            std::optional<std::chrono::milliseconds> quiet = std::nullopt);

 private:
  // Takes the requests of the whole lines not yet taken; answers whether the batch is full.
  bool take_lines(std::vector<json::HostRequest>& batch);

  int fd_;
  int stop_fd_;
  protocol::EventSink& output_;
  std::string pending_;
  std::size_t taken_ = 0;     // bytes of `pending_` whose lines were taken
  std::size_t searched_ = 0;  // bytes of `pending_` known to hold no line end past `taken_`
  bool ended_ = false;
};

// Takes the requests read together and empties `batch`; answering false ends the reading.
using RequestDelivery = std::function<bool(std::vector<json::HostRequest>& batch)>;

// Reads request lines from `fd` (as StdinRequests does) until end of input or a read error,
// handing the requests to `deliver` on the calling thread as they are read: a delivery that
// waits holds further input in the front end's pipe, and no request is dropped.
void read_stdin_requests(int fd, const RequestDelivery& deliver, protocol::EventSink& output,
                         int stop_fd = -1);

}  // namespace zelk::host

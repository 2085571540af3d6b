#include "host/stdin_reader.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/stop_signals.h"
#include "protocol/wire.h"
#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::host {
namespace {

// Adds the request on `line` to `batch`, or answers the line when it is not one.
void handle_line(std::string_view line, std::vector<json::HostRequest>& batch,
                 protocol::EventSink& output) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view trimmed = text::trim_whitespace(line);
  if (trimmed.empty()) return;
  // A byte that is not UTF-8 fails the reader like any other unreadable text (every string
  // is checked; outside strings such a byte is never valid JSON), so its line is answered
  // as unreadable and reading goes on.
  auto request = json::parse_host_request(trimmed);
  if (!request) {
    // Answered here rather than by a request task: there is no id to answer under.
    output.write_line(protocol::serialize_invalid_request(request.error()));
    return;
  }
  batch.push_back(std::move(*request));
}

enum class Wait { Input, Stop, Failed, Quiet };

// Waits until `fd` has input (or its end), a stop signal arrives on `stop_fd`, or `quiet`
// passes without either.
Wait wait_for_input(int fd, int stop_fd, std::optional<std::chrono::milliseconds> quiet) {
  if (stop_fd < 0 && !quiet) return Wait::Input;  // the read itself waits
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  const nfds_t count = stop_fd < 0 ? 1 : 2;
  const int timeout = quiet ? static_cast<int>(quiet->count()) : -1;
  for (;;) {
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (ready == 0) return Wait::Quiet;
    if (count == 2 && fds[1].revents != 0 && platform::stop_signal_arrived(stop_fd)) {
      return Wait::Stop;
    }
    if (fds[0].revents != 0) return Wait::Input;
  }
}

}  // namespace

bool StdinRequests::take_lines(std::vector<json::HostRequest>& batch) {
  constexpr std::size_t kBatch = 32;
  // Only the bytes not searched yet are: a long line costs one pass, not a fresh search from
  // its start on every read.
  for (std::size_t nl; (nl = pending_.find('\n', searched_)) != std::string::npos;) {
    handle_line(std::string_view(pending_).substr(taken_, nl - taken_), batch, output_);
    taken_ = searched_ = nl + 1;
    if (batch.size() >= kBatch) return true;
  }
  searched_ = pending_.size();
  return false;
}

StdinRequests::Next StdinRequests::next(std::vector<json::HostRequest>& batch,
                                        std::optional<std::chrono::milliseconds> quiet) {
  char buffer[65536];
  while (!ended_) {
    if (take_lines(batch) || !batch.empty()) return Next::Requests;
    pending_.erase(0, taken_);
    searched_ -= taken_;
    taken_ = 0;
    // A stop asked for by signal ends the input like its end; a half-sent line is dropped.
    const Wait wait = wait_for_input(fd_, stop_fd_, quiet);
    if (wait == Wait::Quiet) return Next::Quiet;
    if (wait == Wait::Failed) {
      runtime::logger("zelk_host")->error("stdin poll error: {}", std::strerror(errno));
      ended_ = true;
      break;
    }
    if (wait == Wait::Stop) {
      runtime::logger("zelk_host")->info("stop signal received; stopping");
      ended_ = true;
      break;
    }
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      runtime::logger("zelk_host")->error("stdin read error: {}", std::strerror(errno));
      ended_ = true;
      break;
    }
    if (n == 0) {
      ended_ = true;
      // The last line may lack its "\n".
      if (!pending_.empty()) handle_line(pending_, batch, output_);
      std::string().swap(pending_);
      return batch.empty() ? Next::Ended : Next::Requests;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  return Next::Ended;
}

void read_stdin_requests(int fd, const RequestDelivery& deliver, protocol::EventSink& output,
                         int stop_fd) {
  StdinRequests input(fd, output, stop_fd);
  std::vector<json::HostRequest> batch;
  // A delivery that waits (the pool's queue is full) holds the reader here, and with it
  // further input in the pipe.
  while (input.next(batch) == StdinRequests::Next::Requests) {
    if (!deliver(batch)) return;
  }
}

}  // namespace zelk::host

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

enum class Wait { Input, Stop, Failed };

// Waits until `fd` has input (or its end) or a stop signal arrives on `stop_fd`.
Wait wait_for_input(int fd, int stop_fd) {
  if (stop_fd < 0) return Wait::Input;
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (fds[1].revents != 0 && platform::stop_signal_arrived(stop_fd)) return Wait::Stop;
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

bool StdinRequests::next(std::vector<json::HostRequest>& batch) {
  char buffer[65536];
  while (!ended_) {
    if (take_lines(batch) || !batch.empty()) return true;
    pending_.erase(0, taken_);
    searched_ -= taken_;
    taken_ = 0;
    // A stop asked for by signal ends the input like its end; a half-sent line is dropped.
    const Wait wait = wait_for_input(fd_, stop_fd_);
    if (wait == Wait::Failed) {
      runtime::logger("zelk_host")->error("stdin poll error: {}", std::strerror(errno));
      ended_ = true;
      return false;
    }
    if (wait == Wait::Stop) {
      runtime::logger("zelk_host")->info("stop signal received; stopping");
      ended_ = true;
      return false;
    }
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      runtime::logger("zelk_host")->error("stdin read error: {}", std::strerror(errno));
      ended_ = true;
      return false;
    }
    if (n == 0) {
      ended_ = true;
      // The last line may lack its "\n".
      if (!pending_.empty()) handle_line(pending_, batch, output_);
      std::string().swap(pending_);
      return !batch.empty();
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  return false;
}

void read_stdin_requests(int fd, const RequestDelivery& deliver, protocol::EventSink& output,
                         int stop_fd) {
  StdinRequests input(fd, output, stop_fd);
  std::vector<json::HostRequest> batch;
  // A delivery that waits (the pool's queue is full) holds the reader here, and with it
  // further input in the pipe.
  while (input.next(batch)) {
    if (!deliver(batch)) return;
  }
}

}  // namespace zelk::host

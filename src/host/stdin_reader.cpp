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

void read_stdin_requests(int fd, const RequestDelivery& deliver, protocol::EventSink& output,
                         int stop_fd) {
  std::string pending;
  std::size_t searched = 0;  // bytes of `pending` known to hold no line end
  char buffer[65536];
  // Requests are handed on a few at a time: one hand-off per batch, not per line.
  constexpr std::size_t kBatch = 32;
  std::vector<json::HostRequest> batch;
  for (;;) {
    // A stop asked for by signal ends the input like its end; a half-sent line is dropped.
    const Wait wait = wait_for_input(fd, stop_fd);
    if (wait == Wait::Failed) {
      runtime::logger("zelk_host")->error("stdin poll error: {}", std::strerror(errno));
      return;
    }
    if (wait == Wait::Stop) {
      runtime::logger("zelk_host")->info("stop signal received; stopping");
      return;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      runtime::logger("zelk_host")->error("stdin read error: {}", std::strerror(errno));
      return;
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // Only the bytes just read are searched: a long line costs one pass, not a fresh search
    // from its start on every read.
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', searched)) != std::string::npos;
         start = searched = nl + 1) {
      handle_line(std::string_view(pending).substr(start, nl - start), batch, output);
      // Not a whole read's worth: the first requests start meanwhile.
      if (batch.size() >= kBatch && !deliver(batch)) return;
    }
    // A delivery that waits (the pool's queue is full) holds the reader here, and with it
    // further input in the pipe.
    if (!batch.empty() && !deliver(batch)) return;
    if (start > 0) pending.erase(0, start);
    searched = pending.size();
  }
  if (!pending.empty()) handle_line(pending, batch, output);  // the last line may lack "\n"
  if (!batch.empty()) deliver(batch);
}

}  // namespace zelk::host

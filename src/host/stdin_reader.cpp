#include "host/stdin_reader.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "protocol/wire.h"
#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::host {
namespace {

enum class LineResult { Continue, Stop };

LineResult handle_line(std::string_view line, runtime::Channel<json::HostRequest>& requests,
                       protocol::EventSink& output) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view trimmed = text::trim_whitespace(line);
  if (trimmed.empty()) return LineResult::Continue;
  // A byte that is not UTF-8 fails the reader like any other unreadable text (every string
  // is checked; outside strings such a byte is never valid JSON), so its line is answered
  // as unreadable and reading goes on.
  auto request = json::parse_host_request(trimmed);
  if (!request) {
    // Answered here rather than by a request task: there is no id to answer under.
    output.write_line(protocol::serialize_invalid_request(request.error()));
    return LineResult::Continue;
  }
  return requests.send(std::move(*request)) ? LineResult::Continue : LineResult::Stop;
}

}  // namespace

void read_stdin_requests(int fd, runtime::Channel<json::HostRequest>& requests,
                         protocol::EventSink& output) {
  std::string pending;
  std::size_t searched = 0;  // bytes of `pending` known to hold no line end
  char buffer[65536];
  for (;;) {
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
      if (handle_line(std::string_view(pending).substr(start, nl - start), requests, output) ==
          LineResult::Stop) {
        return;
      }
    }
    if (start > 0) pending.erase(0, start);
    searched = pending.size();
  }
  if (!pending.empty()) handle_line(pending, requests, output);  // the last line may lack "\n"
}

}  // namespace zelk::host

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
  if (!text::is_valid_utf8(line)) {
    runtime::logger("zelk_host")->error("stdin read error: stream did not contain valid UTF-8");
    return LineResult::Stop;
  }
  const std::string_view trimmed = text::trim_whitespace(line);
  if (trimmed.empty()) return LineResult::Continue;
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
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (handle_line(std::string_view(pending).substr(start, nl - start), requests, output) ==
          LineResult::Stop) {
        return;
      }
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) handle_line(pending, requests, output);  // the last line may lack "\n"
}

}  // namespace zelk::host

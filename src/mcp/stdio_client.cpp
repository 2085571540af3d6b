/*
 * Talks JSON-RPC to a child program through its pipes, one request at a time.
 * spawn_mcp_stdio_server starts the child and wraps it in a McpClient, on which initialize must
 * succeed before other requests. A request writes one line, then read_mcp_answer pulls lines
 * through a callback until the answer comes, replying to the server's own requests through a
 * second callback. Requests on a client share its id counter, its transcript and its output
 * buffer, where bytes read past one answer wait for the next request. Failures come back as text.
 */
#include "mcp/stdio_client.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/text_parser.h"
#include "platform/os_error.h"
#include "text/utf8.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Bytes asked for in one read, not a limit on lines: a longer line is put together in the output
// buffer over several reads.
constexpr std::size_t kReadChunk = 8192;
constexpr std::string_view kSent = "\xE2\x86\x92";      // →
constexpr std::string_view kReceived = "\xE2\x86\x90";  // ←

// Names the time-out as the caller gave it, before clamping.
std::string timeout_text(std::uint64_t timeout_ms, std::string_view method) {
  return fmt::format("MCP timeout after {}ms waiting for {}", timeout_ms, method);
}

// Time-out and cancellation are told by the method waited for; `prefix` and the system's error
// text serve only a real I/O error.
std::string io_failure_text(const platform::PipeIoFailure& failure, std::string_view prefix,
                            std::uint64_t timeout_ms, std::string_view method) {
  switch (failure.kind) {
    case platform::PipeIoFailure::Kind::Deadline:
      return timeout_text(timeout_ms, method);
    case platform::PipeIoFailure::Kind::Cancelled:
      return fmt::format("MCP {} cancelled", method);
    case platform::PipeIoFailure::Kind::Error:
      break;
  }
  return fmt::format("{}: {}", prefix, platform::os_error_text(failure.error));
}

Json initialize_params() {
  return Json{{"protocolVersion", "2024-11-05"},
              {"capabilities", Json::object()},
              {"clientInfo", {{"name", "zelk"}, {"version", "0.1.2"}}}};
}

}  // namespace

void McpTranscript::push(std::string line) {
  if (const auto kept = text::take_chars(line, kMaxTranscriptLineChars); kept.size() < line.size()) {
    line = std::string(kept) + "\u2026";
  }
  // Room is made before the new line goes in, so the deque never exceeds the limit. The 257th push
  // drops the first line and sets left_out_ to 1.
  if (lines_.size() == kMaxTranscriptLines) {
    lines_.pop_front();
    ++left_out_;
  }
  lines_.push_back(std::move(line));
}

std::vector<std::string> McpTranscript::lines() const {
  std::vector<std::string> out;
  // One more than the kept lines, for the notice: after 257 pushes the result holds 257 entries,
  // the notice and 256 lines.
  out.reserve(lines_.size() + 1);
  if (left_out_ > 0) out.push_back(fmt::format("\u2026 {} earlier lines left out", left_out_));
  out.insert(out.end(), lines_.begin(), lines_.end());
  return out;
}

// Takes a child that is already running; `command` serves only the transcript's first line.
McpClient::McpClient(platform::PipedChild child, std::string server_id, std::string command,
                     std::optional<runtime::CancellationToken> cancel)
    : child_(std::move(child)),
      server_id_(std::move(server_id)),
      transcript_("spawned " + command),
      cancel_(std::move(cancel)) {}

std::expected<Json, std::string> McpClient::initialize(std::uint64_t timeout_ms) {
  auto result = request("initialize", initialize_params(), timeout_ms);
  if (!result) return result;
  // The protocol asks for this notification before any other request; strict servers
  // refuse requests without it.
  constexpr std::string_view kInitialized = "notifications/initialized";
  // The notification gets a deadline of its own, counted from here. With a time-out of 1000 ms the
  // request may take one second and this write another.
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(std::clamp(timeout_ms, kMinWaitMs, kMaxWaitMs));
  const std::string line = json::dump_compact(Json{{"jsonrpc", "2.0"}, {"method", kInitialized}});
  transcript_.push(fmt::format("{} notify {}", kSent, kInitialized));
  // A notification has no id and gets no response, so writing it is enough. If the write fails,
  // the server's result is dropped and the caller sees the error.
  if (auto sent = send_line(line, deadline, timeout_ms, kInitialized); !sent) {
    return std::unexpected(sent.error());
  }
  return result;
}

std::expected<Json, std::string> McpClient::request(std::string_view method, const Json& params,
                                                    std::uint64_t timeout_ms) {
  // The number is used up even if the exchange fails. When request 1 times out and its answer
  // arrives during request 2, the ids differ and read_server_line skips it.
  const std::uint64_t id = next_id_++;
  const std::string text = json::dump_compact(
      Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  transcript_.push(fmt::format("{} {} id={} ({} bytes)", kSent, method, id, text.size()));

  // The bound holds for the whole exchange: a server that keeps sending notifications
  // cannot hold the caller past it.
  const auto wait = std::chrono::milliseconds(std::clamp(timeout_ms, kMinWaitMs, kMaxWaitMs));
  // One fixed point in time, taken before the write, so sending, reading and replying all draw on
  // the same budget. A time-out of 0 becomes 500 ms, one of 300000 becomes 120000 ms.
  const auto deadline = Clock::now() + wait;
  if (auto sent = send_line(text, deadline, timeout_ms, method); !sent) {
    return std::unexpected(sent.error());
  }

  // Captures by reference, which holds because read_mcp_answer calls it only before this method
  // returns.
  const auto answer_request = [&](const ServerLine& request) {
    return send_line(answer_server_request(request, roots_), deadline, timeout_ms, method);
  };
  return read_mcp_answer(
      id, method, [&] { return next_line(deadline, timeout_ms, method); }, answer_request,
      transcript_);
}

// Has no time limit of its own: skipped lines and notifications keep the loop going, so
// `next_line` must fail at some point for the wait to end.
std::expected<Json, std::string> read_mcp_answer(std::uint64_t id, std::string_view method,
                                                 const NextServerLine& next_line,
                                                 const AnswerServerRequest& answer_request,
                                                 McpTranscript& transcript) {
  for (;;) {
    auto raw = next_line();
    if (!raw) return std::unexpected(raw.error());
    auto line = read_server_line(*raw, id);
    switch (line.kind) {
      case ServerLine::Kind::Skip:
        continue;
      case ServerLine::Kind::Notification:
        transcript.push(fmt::format("{} notify {}", kReceived, line.method));
        continue;
      case ServerLine::Kind::Request:
        if (auto answered = answer_request(line); !answered) {
          return std::unexpected(answered.error());
        }
        continue;
      case ServerLine::Kind::Failure:
        return std::unexpected(std::move(line.error));
      case ServerLine::Kind::Answer:
        // Leaves the switch only, on to the lines below that note the answer and return it; the
        // `continue` cases above go back for another line.
        break;
    }
    transcript.push(fmt::format("{} ok {} id={}", kReceived, method, id));
    return std::move(line.result);
  }
}

std::expected<void, std::string> McpClient::send_line(const std::string& line,
                                                      Clock::time_point deadline,
                                                      std::uint64_t timeout_ms,
                                                      std::string_view method) {
  const runtime::CancellationToken* cancel = cancel_ ? &*cancel_ : nullptr;
  // The line feed marks the end of the message, so `line` must hold none itself; JSON writes those
  // inside strings as escapes.
  if (auto written = child_.write_all(line + "\n", deadline, cancel); !written) {
    return std::unexpected(io_failure_text(written.error(), "MCP write", timeout_ms, method));
  }
  return {};
}

std::expected<std::string, std::string> McpClient::next_line(Clock::time_point deadline,
                                                             std::uint64_t timeout_ms,
                                                             std::string_view method) {
  const runtime::CancellationToken* cancel = cancel_ ? &*cancel_ : nullptr;
  for (;;) {
    // The buffer is asked before the pipe, because one read may bring several lines. Reading first
    // could wait for bytes while a whole line lies ready.
    if (auto line = output_.next_line()) return std::move(*line);
    char chunk[kReadChunk];
    auto n = child_.read_some(chunk, sizeof chunk, deadline, cancel);
    if (!n) return std::unexpected(io_failure_text(n.error(), "MCP read", timeout_ms, method));
    // Zero bytes mean the end of output. Going round once more hands out a last line without a
    // line feed or the closed error; a closed ServerOutput always returns one of them, so the pipe
    // is not read again.
    if (*n == 0) {
      output_.close();
      continue;
    }
    output_.append(std::string_view(chunk, *n));
  }
}

std::expected<McpClient, std::string> spawn_mcp_stdio_server(
    const McpServerConfig& config, std::optional<runtime::CancellationToken> cancel) {
  // Refused before any process is started.
  if (config.transport == McpServerTransport::Http) {
    return std::unexpected("only stdio transport supported in this client");
  }
  platform::PipedChildSpec spec;
  spec.program = config.command;
  spec.args = config.args;
  for (const auto& [name, value] : config.env) spec.env.emplace_back(name, value);
  spec.cwd = config.cwd;
  auto child = platform::PipedChild::start(spec);
  if (!child) {
    return std::unexpected(
        fmt::format("spawn MCP `{}`: {}", config.command, platform::os_error_text(child.error())));
  }
  // The client starts with no roots and nothing sent: set_roots has to come before the server asks
  // for them, or it is told of an empty list.
  return McpClient(std::move(*child), config.id, config.command, std::move(cancel));
}

}  // namespace zelk::mcp

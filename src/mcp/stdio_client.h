#pragma once
// The host's MCP client: one configured server started as a child program, JSON-RPC 2.0
// over its standard input and output, one JSON object per line. A client lives for one
// operation; requests on it go one at a time.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server_config.h"
#include "mcp/server_lines.h"
#include "platform/piped_child.h"
#include "runtime/cancellation.h"

namespace zelk::mcp {

// A request waits at least this long and at most the ceiling, whatever the caller asked.
inline constexpr std::uint64_t kMinWaitMs = 500;
inline constexpr std::uint64_t kMaxWaitMs = 120'000;

// What happened on the wire, newest lines kept: a server may send notifications without
// end while the client waits, and the log of them must not grow with it.
inline constexpr std::size_t kMaxTranscriptLines = 256;
inline constexpr std::size_t kMaxTranscriptLineChars = 200;

class McpTranscript {
 public:
  McpTranscript() = default;
  explicit McpTranscript(std::string first) { push(std::move(first)); }
  // A line longer than kMaxTranscriptLineChars is cut there; past kMaxTranscriptLines the
  // oldest line goes.
  void push(std::string line);
  // The kept lines, oldest first, after "… <N> earlier lines left out" when any went.
  std::vector<std::string> lines() const;
  std::uint64_t left_out() const { return left_out_; }
  bool operator==(const McpTranscript&) const = default;

 private:
  std::deque<std::string> lines_;
  std::uint64_t left_out_ = 0;
};

class McpClient {
 public:
  McpClient(platform::PipedChild child, std::string server_id, std::string command,
            std::optional<runtime::CancellationToken> cancel);
  McpClient(McpClient&&) = default;
  McpClient& operator=(McpClient&&) = default;
  // Dropping a client kills its server and reaps it.
  ~McpClient() = default;

  const std::string& server_id() const { return server_id_; }
  // What happened on the wire, from "spawned <command>" on; handed to callers as "logs".
  std::vector<std::string> transcript() const { return transcript_.lines(); }
  int pid() const { return child_.pid(); }

  // "initialize", then the protocol's "notifications/initialized", which a server may
  // require before any other request.
  std::expected<nlohmann::json, std::string> initialize(std::uint64_t timeout_ms);
  // One request and its response's "result" (an empty object when it has none). The whole
  // exchange, notifications included, is bounded by the clamped time-out.
  std::expected<nlohmann::json, std::string> request(std::string_view method,
                                                     const nlohmann::json& params,
                                                     std::uint64_t timeout_ms);
  // Kills the server at once (no grace period) and reaps it.
  void shutdown() { child_.stop(); }
  // The folders a server asking "roots/list" is told of: the workspace it was started for.
  void set_roots(std::vector<std::string> roots) { roots_ = std::move(roots); }

  // How many bytes of the server's output were searched for line feeds: tests hold reading
  // to linear with it.
  std::size_t bytes_searched() const { return output_.bytes_searched(); }

 private:
  std::expected<void, std::string> send_line(const std::string& line,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::uint64_t timeout_ms, std::string_view method);
  // The next line of the server's output, without its line feed.
  std::expected<std::string, std::string> next_line(std::chrono::steady_clock::time_point deadline,
                                                    std::uint64_t timeout_ms,
                                                    std::string_view method);

  platform::PipedChild child_;
  std::string server_id_;
  McpTranscript transcript_;
  std::uint64_t next_id_ = 1;
  ServerOutput output_;
  std::optional<runtime::CancellationToken> cancel_;
  std::vector<std::string> roots_;
};

// The server's next line as it arrives, without its line feed, or why none came.
using NextServerLine = std::function<std::expected<std::string, std::string>()>;
// Answers a request the server sent while the client waits; a failure to write ends the wait.
using AnswerServerRequest = std::function<std::expected<void, std::string>(const ServerLine&)>;

// Reads the server's lines up to the answer to the request with `id` (called `method`) and
// answers its "result", noting what came in `transcript`. The server's own requests are
// answered on the way: a server may wait for that before it answers ours.
std::expected<nlohmann::json, std::string> read_mcp_answer(
    std::uint64_t id, std::string_view method, const NextServerLine& next_line,
    const AnswerServerRequest& answer_request, McpTranscript& transcript);

// Starts the server of `config`: directly, never through a shell, with the host's
// environment plus the entry's "env", in its "cwd" when given. Only stdio servers start.
std::expected<McpClient, std::string> spawn_mcp_stdio_server(
    const McpServerConfig& config, std::optional<runtime::CancellationToken> cancel = {});

}  // namespace zelk::mcp

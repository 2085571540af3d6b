#pragma once
// The isolated agent runner: where its program is (found once at start-up), its status, and
// one exchange per tool call with a fresh runner process over JSON lines.
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/records.h"

namespace zelk::desktop_cu {

inline constexpr std::string_view kRunnerFileName = "zelk-agent-runner";

class AgentRunnerLocation {
 public:
  explicit AgentRunnerLocation(std::optional<std::filesystem::path> path)
      : path_(std::move(path)) {}
  std::optional<std::filesystem::path> path() const {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// Where to look, in order: the named program, the executable's folder (and its `host` and
// `bin` subfolders), then the folders of the search path. Never the current folder: a
// folder the user opened must not supply a program the host runs.
struct RunnerSearch {
  std::optional<std::string> named;  // ZELK_AGENT_RUNNER_BIN
  std::optional<std::filesystem::path> executable_folder;
  std::optional<std::string> search_path;  // PATH
};
RunnerSearch runner_search_from_environment();

std::shared_ptr<AgentRunnerLocation> locate_agent_runner_binary(
    const RunnerSearch& search = runner_search_from_environment());

bool is_agent_runner_available(const AgentRunnerLocation& location);
nlohmann::json agent_runner_status(const AgentRunnerLocation& location);

struct RunnerResponse {
  std::string id;
  bool ok = false;
  std::optional<tools::ToolResult> result;
  std::optional<std::string> error;
  std::optional<bool> pong;
};

// The line the runner answers, or "parse agent-runner: " and the reader's message.
std::expected<RunnerResponse, std::string> parse_runner_response(std::string_view line);
std::string write_runner_response(const RunnerResponse& response);

// Whether the program at `path` answers a ping as the runner does, within `timeout`; the
// reason when it does not ("no answer", "no pong", or the exchange's error text).
std::expected<void, std::string> check_agent_runner(const std::filesystem::path& path,
                                                    std::chrono::milliseconds timeout);

// 60 seconds, or ZELK_AGENT_RUNNER_TIMEOUT_MS.
std::chrono::milliseconds runner_timeout();

// The execute line (without its "\n") under a fresh id.
std::string write_execute_request(const std::string& tool_name, const std::string& arguments_json,
                                  const std::optional<std::string>& workspace_root);

// One exchange: start the runner, send the execute and shutdown lines, read one answer
// line. The runner is killed with its group and reaped on every path; past `timeout` the
// exchange fails with "agent-runner timed out".
std::expected<RunnerResponse, std::string> run_isolated_tool(
    const AgentRunnerLocation& location, const std::string& tool_name,
    const std::string& arguments_json, const std::optional<std::string>& workspace_root,
    std::chrono::milliseconds timeout = runner_timeout());

}  // namespace zelk::desktop_cu

#pragma once
// GitService: runs the user's git and gh programs for the front end's source-control
// commands, in the project folder a request names or the active workspace's. No git
// library is linked; every run is a child process through the process runner.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "protocol/error.h"
#include "services/git_runner.h"
#include "services/path_policy.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::git {

template <typename T>
using Result = protocol::Result<T>;
using services::CheckedRoot;
using services::git_reads;
using services::git_user_acts;
using services::GitCommand;

// Programs and limits of the runs. The programs are looked up on PATH unless given as a
// path; tests shorten the time-outs and point the programs at fakes.
struct GitOptions {
  std::string git_program = "git";
  std::string gh_program = "gh";
  std::chrono::nanoseconds git_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds gh_timeout = std::chrono::seconds(90);
  std::chrono::nanoseconds diff_timeout = std::chrono::seconds(60);
  // A push waits on the network and on the remote's hooks.
  std::chrono::nanoseconds push_timeout = std::chrono::seconds(120);
  // Sees each git or gh child once it has started (tests hold a run until their fake is ready).
  std::function<void(int pid)> on_started{};
};

inline constexpr std::uint64_t kOutputCap = 2 * 1024 * 1024;
inline constexpr std::uint64_t kDiffOutputCap = 4 * 1024 * 1024;
inline constexpr std::uint64_t kErrorCap = 512 * 1024;

class GitService {
 public:
  explicit GitService(std::shared_ptr<core::CoreService> core, GitOptions options = {});

  const GitOptions& options() const { return options_; }

  // The folder of a request: "project_path", "projectPath" or "cwd" (the first string),
  // else the active workspace's project path, else the first workspace's when none is
  // active; checked by the path policy either way, and every run goes to what it resolved.
  Result<CheckedRoot> resolve_project_path(const nlohmann::json& args);

  // git's standard output on exit 0; "git timed out", "git failed: <message>" or the
  // runner's own error otherwise (a refusal of git's view of the folder among them).
  Result<std::string> run_git(const CheckedRoot& folder, GitCommand command);
  // The output of a successful run, the empty text on any failure.
  std::string run_git_optional(const CheckedRoot& folder, GitCommand command);
  // The same for gh, with its own words and time-out.
  Result<std::string> run_gh(const CheckedRoot& folder, std::vector<std::string> args);

  // A git run with the caller's limits, for the callers that read the outcome themselves.
  std::expected<platform::ProcessOutput, protocol::Error> run_git_raw(
      const CheckedRoot& folder, GitCommand command, std::chrono::nanoseconds timeout,
      std::uint64_t stdout_cap);

 private:
  // The text the project folder is taken from, before the check.
  Result<std::string> project_path_text(const nlohmann::json& args);

  std::shared_ptr<core::CoreService> core_;
  GitOptions options_;
};

}  // namespace zelk::git

#include "git/remote_sync.h"

#include <nlohmann/json.hpp>

#include "json/args.h"
#include "text/utf8.h"

namespace zelk::git {

using nlohmann::json;
using protocol::Answer;
using protocol::Error;

// Remote and branch names come from the front end; "--end-of-options" keeps one such as
// "--upload-pack=<command>" from being read as an option.

Answer git_fetch(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  const auto remote = zelk::json::arg_string_any(args, {"remote"}).value_or("origin");
  auto run = git.run_git(*folder, git_user_acts({"fetch", "--prune", "--end-of-options", remote}));
  if (!run) return std::unexpected(run.error());
  // git reports fetch progress on standard error, so standard output is usually empty.
  if (text::trim_whitespace(*run).empty()) return json("fetched " + remote);
  return json(*run);
}

Answer git_pull(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto run = git.run_git(*folder, git_user_acts({"pull"}));
  if (!run) return std::unexpected(run.error());
  return json(*run);
}

Answer git_push(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  const auto remote = zelk::json::arg_string_any(args, {"remote"}).value_or("origin");
  std::string branch;
  if (auto given = zelk::json::arg_string_any(args, {"branch"})) {
    branch = std::move(*given);
  } else {
    auto head = git.run_git(*folder, git_reads({"rev-parse", "--abbrev-ref", "HEAD"}));
    if (!head) return std::unexpected(head.error());
    branch = std::string(text::trim_whitespace(*head));
  }
  // Where the remote leads, as git resolves it: a command transport is never pushed to.
  if (auto refusal = services::command_transport_refusal(remote, git.push_url(*folder, remote))) {
    return std::unexpected(Error::invalid_argument(std::move(*refusal)));
  }
  auto run = git.run_git_raw(*folder, git_user_acts({"push", "--end-of-options", remote, branch}),
                             git.options().push_timeout, kOutputCap);
  if (!run) return std::unexpected(run.error());
  if (run->timed_out)
    return std::unexpected(Error(protocol::ErrorKind::TimedOut, "git push timed out"));
  if (run->exit_code != 0) {
    return std::unexpected(Error("git failed: " + std::string(text::trim_whitespace(run->stderr))));
  }
  // git reports a push on standard error.
  if (text::trim_whitespace(run->stdout).empty()) return json(run->stderr);
  return json(run->stdout);
}

}  // namespace zelk::git

#include "git/index_ops.h"

#include <nlohmann/json.hpp>

#include "git/relative_path.h"
#include "git/status_report.h"
#include "json/args.h"

namespace zelk::git {
namespace {

using protocol::Answer;
using protocol::Error;

// The project folder and the checked "path" of a request.
struct Target {
  std::string folder;
  std::string path;
};

Result<Target> folder_and_path(const nlohmann::json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto raw = zelk::json::arg_string_any(args, {"path"});
  if (!raw) return std::unexpected(Error::invalid_argument("path required"));
  auto path = validate_relative_path(*raw);
  if (!path) return std::unexpected(path.error());
  return Target{std::move(*folder), std::move(*path)};
}

// One run whose failure ends the request, then the status report.
Answer run_then_report(const nlohmann::json& args, GitService& git, const std::string& folder,
                       std::vector<std::string> git_args) {
  auto run = git.run_git(folder, std::move(git_args));
  if (!run) return std::unexpected(run.error());
  return git_status_report(git, args);
}

}  // namespace

Answer git_stage_file(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  return run_then_report(args, git, target->folder, {"add", "--", target->path});
}

Answer git_stage_all(const nlohmann::json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  return run_then_report(args, git, *folder, {"add", "--all"});
}

Answer git_unstage_file(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  return run_then_report(args, git, target->folder, {"restore", "--staged", "--", target->path});
}

Answer git_unstage_all(const nlohmann::json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  return run_then_report(args, git, *folder, {"reset"});
}

Answer git_discard_file(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  // A tracked file is restored; an untracked one is removed. Either run may fail for a
  // path of the other kind, so neither failure counts.
  (void)git.run_git(target->folder, {"restore", "--", target->path});
  (void)git.run_git(target->folder, {"clean", "-f", "--", target->path});
  return git_status_report(git, args);
}

Answer git_resolve_conflict(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  const auto side = zelk::json::arg_string_any(args, {"strategy", "side"}).value_or("ours");
  auto checkout = git.run_git(
      target->folder, {"checkout", side == "theirs" ? "--theirs" : "--ours", "--", target->path});
  if (!checkout) return std::unexpected(checkout.error());
  return run_then_report(args, git, target->folder, {"add", "--", target->path});
}

}  // namespace zelk::git

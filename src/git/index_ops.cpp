/*
 * Carries out staging, unstaging, discarding and conflict resolution through git, then answers
 * with a new status report so the caller sees the result. Each request first resolves the project
 * folder, and those for one file also check the path against it. The first failing step ends the
 * request with its error, except for the two runs of a discard.
 */
#include "git/index_ops.h"

#include <nlohmann/json.hpp>

#include "git/status_report.h"
#include "json/args.h"
#include "services/literal_path.h"

namespace zelk::git {
namespace {

using protocol::Answer;
using protocol::Error;

// The project folder and the checked "path" of a request.
struct Target {
  CheckedRoot folder;
  services::LiteralPath path;
};

// The folder comes first because the path is checked against it. A missing path and a refused one
// both end as invalid-argument errors, before git changes anything.
Result<Target> folder_and_path(const nlohmann::json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto raw = zelk::json::arg_string_any(args, {"path"});
  if (!raw) return std::unexpected(Error::invalid_argument("path required"));
  auto path = services::literal_path_in(folder->path(), *raw);
  if (!path) return std::unexpected(Error::invalid_argument(std::move(path.error())));
  return Target{std::move(*folder), std::move(*path)};
}

// One run whose failure ends the request, then the status report of the same folder.
Answer run_then_report(GitService& git, const CheckedRoot& folder, GitCommand command) {
  auto run = git.run_git(folder, std::move(command));
  // No report is built after a failed run; the caller gets git's error instead.
  if (!run) return std::unexpected(run.error());
  return git_status_report_in(git, folder);
}

}  // namespace

Answer git_stage_file(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  // Adding a path also stages the deletion of a tracked file that is gone from disk.
  return run_then_report(git, target->folder, git_user_acts({"add"}, {target->path}));
}

Answer git_stage_all(const nlohmann::json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  // Takes in new, changed and deleted files alike.
  return run_then_report(git, *folder, git_user_acts({"add", "--all"}));
}

Answer git_unstage_file(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  // Resets the index entry to HEAD and leaves the file on disk as it is.
  return run_then_report(git, target->folder, git_user_acts({"restore", "--staged"}, {target->path}));
}

Answer git_unstage_all(const nlohmann::json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  // Without arguments this is a mixed reset: the index goes back to HEAD, the working files keep
  // their edits.
  return run_then_report(git, *folder, git_user_acts({"reset"}));
}

// Restoring copies from the index, so a file that was staged and then edited again returns to its
// staged text, not to HEAD.
Answer git_discard_file(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  // A tracked file is restored; an untracked one is removed. Either run may fail for a
  // path of the other kind, so neither failure counts.
  (void)git.run_git(target->folder, git_user_acts({"restore"}, {target->path}));
  (void)git.run_git(target->folder, git_user_acts({"clean", "-f"}, {target->path}));
  return git_status_report_in(git, target->folder);
}

Answer git_resolve_conflict(const nlohmann::json& args, GitService& git) {
  auto target = folder_and_path(args, git);
  if (!target) return std::unexpected(target.error());
  // Only the exact word "theirs" picks the other side; a different word or none means ours.
  const auto side = zelk::json::arg_string_any(args, {"strategy", "side"}).value_or("ours");
  auto checkout = git.run_git(
      target->folder,
      git_user_acts({"checkout", side == "theirs" ? "--theirs" : "--ours"}, {target->path}));
  // Stopping here matters: the add below would otherwise stage the file with its conflict markers
  // and mark it resolved.
  if (!checkout) return std::unexpected(checkout.error());
  // The checkout writes the chosen side to disk but leaves the index entry unmerged; adding the
  // path is what ends the conflict.
  return run_then_report(git, target->folder, git_user_acts({"add"}, {target->path}));
}

}  // namespace zelk::git

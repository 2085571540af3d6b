/*
 * Lists branches, tags and remotes and probes repository state by running git and turning its text
 * into JSON, and switches the work tree to another ref. Each command first resolves the project
 * folder from its arguments and stops if that fails; the resolved folder is what the later git
 * runs take. Text from run_git_optional is used without an error check, so a listing can come back
 * partly empty, whereas a result of run_git is checked before its text is read.
 */
#include "git/branches.h"

#include <nlohmann/json.hpp>

#include "git/output_parsers.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using protocol::Answer;
using protocol::Error;

constexpr std::size_t kMaxTags = 40;

json branch_item(const std::string& name, const char* kind, bool current) {
  return {{"current", current}, {"kind", kind}, {"name", name}, {"ref", name}};
}

// On a detached HEAD git prints the word HEAD here instead of a branch name, and git_repo_probe
// relies on that. The trim removes the line feed git prints, without which no name in
// git_branch_list would compare equal.
std::string current_branch(GitService& git, const CheckedRoot& folder) {
  return std::string(
      text::trim_whitespace(git.run_git_optional(folder, git_reads({"rev-parse", "--abbrev-ref", "HEAD"}))));
}

// git checkout (2.39 at least) takes "--end-of-options" for a ref, so a ref that checkout
// would read as an option is refused before it runs, in git's own words: check-ref-format
// refuses every name that starts with "-", and the fixed text only stands in should it not.
std::expected<void, Error> refuse_option_like_ref(GitService& git, const CheckedRoot& folder,
                                                  const std::string& ref) {
  // Other refs pass without a git run; a name that merely does not exist is left for checkout to
  // report.
  if (!ref.starts_with("-")) return {};
  auto check = git.run_git(folder, git_reads({"check-ref-format", "--branch", ref}));
  if (!check) return std::unexpected(check.error());
  return std::unexpected(
      Error::invalid_argument("git failed: fatal: '" + ref + "' is not a valid branch name"));
}

}  // namespace

Answer git_branch_list(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  const auto current = current_branch(git, *folder);
  const auto locals =
      split_pieces(git.run_git_optional(*folder, git_reads({"branch", "--format=%(refname:short)"})));
  const auto remotes =
      split_pieces(git.run_git_optional(*folder, git_reads({"branch", "-r", "--format=%(refname:short)"})));
  // Newest first, so the cap in the tag loop drops the oldest: of 55 tags the last 15 are left
  // out.
  const auto tags =
      split_pieces(git.run_git_optional(*folder, git_reads({"tag", "--list", "--sort=-creatordate"})));

  json items = json::array();
  for (const auto& name : locals) items.push_back(branch_item(name, "local", name == current));
  for (const auto& name : remotes) {
    if (name.find("->") != std::string::npos || name.ends_with("/HEAD")) continue;
    items.push_back(branch_item(name, "remote", false));
  }
  for (std::size_t i = 0; i < tags.size() && i < kMaxTags; ++i) {
    items.push_back(branch_item(tags[i], "tag", false));
  }
  return json{{"current", current}, {"items", items}};
}

Answer git_checkout(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto raw = zelk::json::arg_string_any(args, {"ref", "name", "branch"});
  if (!raw) return std::unexpected(Error::invalid_argument("ref required"));
  const std::string ref(text::trim_whitespace(*raw));
  if (ref.empty()) return std::unexpected(Error::invalid_argument("ref cannot be empty"));
  const auto create = zelk::json::arg_opt_bool_any(args, {"create_local", "createLocal", "track"});
  // This has to come before both forms of checkout below, since each of them passes the ref to git
  // as an argument of its own.
  if (auto refused = refuse_option_like_ref(git, *folder, ref); !refused) {
    return std::unexpected(refused.error());
  }

  // A slash alone does not ask for a tracking branch, as local names may contain one; the caller's
  // flag is needed too. With the flag set but no slash, the plain checkout below runs.
  if (create.value_or(false) && ref.find('/') != std::string::npos) {
    // The local name is the text after the last slash: "origin/main" gives "main".
    const std::string local = ref.substr(ref.rfind('/') + 1);
    auto run = git.run_git(*folder, git_user_acts({"checkout", "-b", local, "--track", ref}));
    // The second attempt leaves the choice of the local name to git. If it fails as well, its
    // error is the one the caller sees, and the first error is dropped.
    if (!run) run = git.run_git(*folder, git_user_acts({"checkout", "--track", ref}));
    if (!run) return std::unexpected(run.error());
    return json{{"branch", local}, {"ok", true}, {"output", *run}};
  }
  auto run = git.run_git(*folder, git_user_acts({"checkout", ref}));
  if (!run) return std::unexpected(run.error());
  // The branch is read again after the switch because a ref need not be a branch: checking out a
  // tag detaches HEAD, and the answer then says "HEAD".
  return json{{"branch", current_branch(git, *folder)}, {"ok", true}, {"output", *run}};
}

// Unlike git_branch_list, this returns the error of its git run, so a caller can tell a failure
// from a repository without remotes.
Answer git_remotes(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto run = git.run_git(*folder, git_reads({"remote", "-v"}));
  if (!run) return std::unexpected(run.error());
  json rows = json::array();
  for (const auto& row : parse_git_remotes(*run)) rows.push_back(to_json(row));
  return rows;
}

Answer git_repo_probe(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto inside = git.run_git(*folder, git_reads({"rev-parse", "--is-inside-work-tree"}));
  // Success alone is not enough: in a bare repository git runs well but prints "false". Both cases
  // count as no repository, and the record below then has no branch key at all.
  if (!inside || text::trim_whitespace(*inside) != "true") {
    return json{{"detached", false},
                {"has_conflicts", false},
                {"has_submodules", false},
                {"is_repo", false},
                {"is_worktree", false}};
  }
  const auto branch = current_branch(git, *folder);
  const bool detached = branch == "HEAD";
  // The git directory of a linked worktree lies under the main repository's own, as in
  // ".git/worktrees/fix", while the top of a main work tree answers ".git".
  const bool worktree =
      git.run_git_optional(*folder, git_reads({"rev-parse", "--git-dir"})).find("worktrees") !=
      std::string::npos;
  const bool conflicts =
      !parse_git_status_porcelain(git.run_git_optional(*folder, git_reads({"status", "--porcelain=v1"})))
           .conflicted.empty();
  // Git prints a line for each submodule, so text of any kind means there is at least one.
  const bool submodules =
      !text::trim_whitespace(git.run_git_optional(*folder, git_reads({"submodule", "status"}))).empty();
  // A detached HEAD gives a null branch here, where git_branch_list passes the word HEAD on as it
  // is.
  return json{{"branch", detached ? json(nullptr) : json(branch)},
              {"detached", detached},
              {"has_conflicts", conflicts},
              {"has_submodules", submodules},
              {"is_repo", true},
              {"is_worktree", worktree}};
}

}  // namespace zelk::git

/*
 * Makes and amends commits, creates branches and composes commit messages from the state of the
 * work tree. Each command resolves its folder first and then works through git runs of the
 * service. The two drafting commands use only runs marked as reads: one picks its words from the
 * porcelain status, and the other wraps that draft together with a list of changed files. The
 * commands that write a commit ask git for the new hash afterwards.
 */
#include "git/commits.h"

#include <nlohmann/json.hpp>

#include "git/output_parsers.h"
#include "git/quoted_paths.h"
#include "json/args.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using protocol::Answer;
using protocol::Error;

// The first match wins: a staged addition, then an untracked file, then a staged deletion. One
// added file among three staged deletions therefore gives "add", and "remove" needs a deletion
// with neither additions nor untracked files. Plain edits and a clean tree both give "update".
std::string draft_verb(const PorcelainStatus& status) {
  for (const auto& row : status.staged) {
    if (row.status == "added") return "add";
  }
  if (!status.untracked.empty()) return "add";
  if (any_status_deleted(status.staged)) return "remove";
  return "update";
}

// The first row of the first group that has rows speaks for the whole change, with staged rows
// ahead of the others.
std::string draft_scope(const PorcelainStatus& status) {
  for (const auto* rows : {&status.staged, &status.unstaged, &status.untracked}) {
    if (!rows->empty()) {
      const auto& path = rows->front().path;
      // "src/git/diff.cpp" gives "src". A top-level "README.md" has no slash, so find answers npos
      // and substr keeps the whole name.
      return path.substr(0, path.find('/'));
    }
  }
  return "workspace";
}

std::string draft_summary(const PorcelainStatus& status) {
  std::string summary;
  const std::pair<std::size_t, const char*> parts[] = {{status.staged.size(), " staged"},
                                                       {status.unstaged.size(), " unstaged"},
                                                       {status.untracked.size(), " untracked"}};
  for (const auto& [count, word] : parts) {
    // Groups without rows are left out: 2 staged and 1 untracked give "2 staged, 1 untracked".
    // Conflicted rows have no part here because git_commit_draft refuses them before it asks for a
    // summary.
    if (count == 0) continue;
    if (!summary.empty()) summary += ", ";
    summary += std::to_string(count) + word;
  }
  return summary.empty() ? "working tree clean" : summary;
}

// The file names of a name-only diff, by their real names.
json file_lines(const std::string& output) {
  json files = json::array();
  for (auto& path : read_path_lines(output)) files.push_back(std::move(path));
  return files;
}

}  // namespace

Answer git_commit(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto message = zelk::json::arg_string_any(args, {"message"});
  if (!message) return std::unexpected(Error::invalid_argument("message required"));
  // Blankness is only tested: the message goes to git, and back to the caller, with its outer
  // whitespace as given. git_commit_amend trims its message instead.
  if (text::is_blank(*message))
    return std::unexpected(Error::invalid_argument("commit message cannot be empty"));
  const auto body = zelk::json::arg_string_any(args, {"body"}).value_or("");
  std::vector<std::string> commit = {"commit", "-m", *message};
  // Git turns a second -m into a paragraph of its own, which puts a blank line between the subject
  // and the body. A blank body adds no argument.
  if (!text::is_blank(body)) {
    commit.push_back("-m");
    commit.push_back(body);
  }
  if (auto run = git.run_git(*folder, git_user_acts(std::move(commit))); !run) return std::unexpected(run.error());
  // The commit exists by now, so an error returned from here means that its hash could not be
  // read, not that committing failed.
  auto head = git.run_git(*folder, git_reads({"rev-parse", "HEAD"}));
  if (!head) return std::unexpected(head.error());
  return json{{"hash", text::trim_whitespace(*head)}, {"message", *message}};
}

Answer git_commit_amend(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  const auto message = zelk::json::arg_string_any(args, {"message"}).value_or("");
  const auto trimmed = text::trim_whitespace(message);
  std::vector<std::string> amend = {"commit", "--amend"};
  // A missing, empty or blank message keeps the old one. Without --no-edit git would want to open
  // an editor for it.
  if (trimmed.empty()) {
    amend.push_back("--no-edit");
  } else {
    amend.push_back("-m");
    amend.emplace_back(trimmed);
  }
  auto run = git.run_git(*folder, git_user_acts(std::move(amend)));
  if (!run) return std::unexpected(run.error());
  auto head = git.run_git(*folder, git_reads({"rev-parse", "HEAD"}));
  if (!head) return std::unexpected(head.error());
  return json{{"amended", true}, {"hash", text::trim_whitespace(*head)}, {"output", *run}};
}

Answer git_commit_draft(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto output = git.run_git(*folder, git_reads({"status", "--porcelain=v1"}));
  if (!output) return std::unexpected(output.error());
  const auto status = parse_git_status_porcelain(*output);
  if (!status.conflicted.empty()) {
    return std::unexpected(
        Error::conflict("repository has " + std::to_string(status.conflicted.size()) +
                        " conflicted path(s); resolve conflicts before drafting a commit"));
  }
  std::string message = draft_verb(status) + " " + draft_scope(status) + " changes";
  // With nothing staged a plain commit would have nothing to record, so the prefix marks the text
  // as provisional. A lone unstaged edit of "src/a.cpp" gives "draft: update src changes", and a
  // clean tree gives "draft: update workspace changes".
  if (status.staged.empty()) message = "draft: " + message;
  return json{{"message", message},
              {"staged_count", status.staged.size()},
              {"summary", draft_summary(status)},
              {"unstaged_count", status.unstaged.size()},
              {"untracked_count", status.untracked.size()}};
}

Answer git_ai_assist_commit(const json& args, GitService& git) {
  auto draft = git_commit_draft(args, git);
  // A draft error, such as the one for conflicts, is passed on unchanged, so the file list below
  // is built only for a repository without conflicted paths.
  if (!draft) return draft;
  const auto& message = (*draft)["message"];
  const auto& summary = (*draft)["summary"];
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  // Staged files are what a commit would take, so the unstaged changes are listed only when this
  // list is empty. Untracked files show up in neither, since git diff leaves them out.
  auto files = file_lines(git.run_git_optional(*folder, git_reads({"diff", "--cached", "--name-only"})));
  if (files.empty()) files = file_lines(git.run_git_optional(*folder, git_reads({"diff", "--name-only"})));
  return json{{"body", summary.is_string() ? summary : json("")},
              {"files_changed", files},
              {"message", message.is_string() ? message : json("update workspace")}};
}

// Creates a branch at the current HEAD and switches to it unless the caller says otherwise. The
// answer is git's output as a bare JSON string, not an object as in the other commands here.
Answer git_branch_create(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto raw = zelk::json::arg_string_any(args, {"name"});
  if (!raw) return std::unexpected(Error::invalid_argument("name required"));
  const std::string name(text::trim_whitespace(*raw));
  if (name.empty()) return std::unexpected(Error::invalid_argument("branch name cannot be empty"));
  const bool checkout = zelk::json::arg_bool_any(args, {"checkout", "switch"}, true);
  // The name follows "-b" as its value, or "--end-of-options" so that a name such as
  // "--output=<file>" is never read as an option.
  auto run = checkout ? git.run_git(*folder, git_user_acts({"checkout", "-b", name}))
                      : git.run_git(*folder, git_user_acts({"branch", "--end-of-options", name}));
  if (!run) return std::unexpected(run.error());
  return json(*run);
}

}  // namespace zelk::git

/*
 * Merges a named branch into the checked-out one, or aborts a merge that stopped. git_merge checks
 * the name, builds the argument list and runs git, then looks for conflicts in two places: git's
 * own text and the unmerged paths in the index. Conflicts come back as a normal answer with "ok"
 * false, so callers must read that member and not only test for an error.
 */
#include "git/merge.h"

#include <nlohmann/json.hpp>

#include "git/output_parsers.h"
#include "git/quoted_paths.h"
#include "json/args.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using protocol::Answer;
using protocol::Error;

constexpr std::string_view kConflictHint =
    "Resolve conflicts in Status tab (Ours/Theirs), then commit. Or git_merge_abort.";

// Expects lower case, which git_merge provides. Null means a plain merge without an extra option,
// for "merge" as for any word not listed.
const char* strategy_option(std::string_view strategy) {
  if (strategy == "ff" || strategy == "ff_only" || strategy == "ff-only") return "--ff-only";
  if (strategy == "no_ff" || strategy == "no-ff") return "--no-ff";
  if (strategy == "squash") return "--squash";
  return nullptr;
}

// The filter U keeps only paths the index holds as unmerged, so a file leaves this list once it is
// staged.
json unmerged_paths(GitService& git, const CheckedRoot& folder) {
  json paths = json::array();
  for (auto& path :
       read_path_lines(git.run_git_optional(folder, git_reads({"diff", "--name-only", "--diff-filter=U"})))) {
    paths.push_back(std::move(path));
  }
  return paths;
}

bool mentions_conflict(std::string_view text) {
  // Lowercased because git writes both "CONFLICT (content)" and "Merge conflict in".
  return text::ascii_lower(text).find("conflict") != std::string::npos;
}

}  // namespace

Answer git_merge(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto raw = zelk::json::arg_string_any(args, {"branch", "ref", "name", "into"});
  if (!raw) return std::unexpected(Error::invalid_argument("branch required"));
  const std::string merged(text::trim_whitespace(*raw));
  if (merged.empty()) return std::unexpected(Error::invalid_argument("branch cannot be empty"));
  // Asked before the merge, and trimmed because the line feed git prints would make the comparison
  // below fail. On a detached HEAD git answers "HEAD".
  const std::string into(
      text::trim_whitespace(git.run_git_optional(*folder, git_reads({"rev-parse", "--abbrev-ref", "HEAD"}))));
  if (into == merged) {
    return std::unexpected(
        Error::conflict("already on `" + merged + "` \u2014 pick another branch to merge"));
  }
  // "FF-Only" becomes "ff-only" and so finds its option; the answer carries the lowercased word.
  const auto strategy =
      text::ascii_lower(zelk::json::arg_string_any(args, {"strategy", "mode"}).value_or("merge"));
  const auto message = zelk::json::arg_string_any(args, {"message", "m"}).value_or("");

  std::vector<std::string> merge_args = {"merge"};
  if (const char* option = strategy_option(strategy)) merge_args.push_back(option);
  // A blank message leaves out "-m", so git words the merge commit itself.
  if (auto trimmed = text::trim_whitespace(message); !trimmed.empty()) {
    merge_args.push_back("-m");
    merge_args.emplace_back(trimmed);
  }
  // After this marker git takes the next word as a revision even when it starts with a dash, so
  // options must be added before it. A full list reads: merge, --no-ff, -m, text,
  // --end-of-options, topic.
  merge_args.push_back("--end-of-options");
  merge_args.push_back(merged);

  auto run = git.run_git(*folder, git_user_acts(std::move(merge_args)));
  if (run) {
    bool conflict = mentions_conflict(*run);
    // The index is asked when the text says nothing. Either sign is enough, so "ok" and
    // "has_conflicts" are always opposites.
    if (!conflict) conflict = !unmerged_paths(git, *folder).empty();
    const auto conflicts = unmerged_paths(git, *folder);
    return json{{"conflicts", conflicts},
                {"has_conflicts", !conflicts.empty() || conflict},
                {"into", into},
                {"merged", merged},
                {"ok", !conflict && conflicts.empty()},
                {"output", *run},
                {"strategy", strategy}};
  }
  const auto conflicts = unmerged_paths(git, *folder);
  // A failure with neither sign, such as an unknown branch, stays an error.
  if (!mentions_conflict(run.error().text) && conflicts.empty())
    return std::unexpected(run.error());
  // A merge stopped on conflicts is a state to work through, not a failure.
  return json{{"conflicts", conflicts},     {"has_conflicts", true},
              {"hint", kConflictHint},      {"into", into},
              {"merged", merged},           {"ok", false},
              {"output", run.error().text}, {"strategy", strategy}};
}

Answer git_merge_abort(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto run = git.run_git(*folder, git_user_acts({"merge", "--abort"}));
  // Git fails here when no merge is in progress, and that error goes to the caller.
  if (!run) return std::unexpected(run.error());
  return json{{"note", "Merge aborted; working tree restored to pre-merge state when possible."},
              {"ok", true},
              {"output", *run}};
}

}  // namespace zelk::git

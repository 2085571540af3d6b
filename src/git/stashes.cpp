/*
 * Builds the argument list of each stash command and runs it in the request's project folder.
 * Push, pop, apply and drop all end in one helper, which answers git's text or the run's error.
 * The listing runs git itself, as a read, and answers an array with one string per stash line.
 */
#include "git/stashes.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "git/output_parsers.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using nlohmann::json;
using protocol::Answer;

// "stash@{<n>}" for a non-negative integer "index"; any other value counts as absent.
std::optional<std::string> stash_ref(const json& args) {
  // An index of 2 gives "stash@{2}". Since the name is built from a parsed number, no request text
  // reaches git as a stash name.
  auto index = zelk::json::value_as_u64(zelk::json::arg_value_any(args, {"index"}));
  if (!index) return std::nullopt;
  return "stash@{" + std::to_string(*index) + "}";
}

Answer run_stash(const json& args, GitService& git, std::vector<std::string> stash_args) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  auto run = git.run_git(*folder, git_user_acts(std::move(stash_args)));
  if (!run) return std::unexpected(run.error());
  return json(*run);
}

Answer run_on_stash(const json& args, GitService& git, const char* verb,
                    std::optional<std::string> ref) {
  std::vector<std::string> stash_args = {"stash", verb};
  // Without a name git takes the newest stash, which is what pop and apply do when the request has
  // no usable index.
  if (ref) stash_args.push_back(*ref);
  return run_stash(args, git, std::move(stash_args));
}

}  // namespace

Answer git_stash_push(const json& args, GitService& git) {
  const auto message = zelk::json::arg_string_any(args, {"message"}).value_or("");
  std::vector<std::string> stash_args = {"stash", "push"};
  // A blank message leaves "-m" out, and git then writes its own description of the stash.
  if (auto trimmed = text::trim_whitespace(message); !trimmed.empty()) {
    stash_args.push_back("-m");
    stash_args.emplace_back(trimmed);
  }
  return run_stash(args, git, std::move(stash_args));
}

Answer git_stash_pop(const json& args, GitService& git) {
  return run_on_stash(args, git, "pop", stash_ref(args));
}

Answer git_stash_apply(const json& args, GitService& git) {
  return run_on_stash(args, git, "apply", stash_ref(args));
}

// Dropping a stash renumbers the older ones: after "stash@{0}" goes, the former "stash@{1}" has
// its name, so an index from an earlier listing may point elsewhere.
Answer git_stash_drop(const json& args, GitService& git) {
  // A drop always names its stash: a missing or unreadable index means the newest.
  return run_on_stash(args, git, "drop", stash_ref(args).value_or("stash@{0}"));
}

Answer git_stash_list(const json& args, GitService& git) {
  auto folder = git.resolve_project_path(args);
  if (!folder) return std::unexpected(folder.error());
  json entries = json::array();
  // A failed listing reads as no stashes; only an unresolved folder is an error.
  const auto listing = git.run_git_optional(*folder, git_reads({"stash", "list"}));
  for (auto line : nonempty_lines(listing)) {
    if (!text::trim_whitespace(line).empty()) entries.push_back(std::string(line));
  }
  return entries;
}

}  // namespace zelk::git

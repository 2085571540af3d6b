/*
 * Connects command names to the functions that carry them out. Each table row pairs a name with a
 * function that takes the arguments and the git service; registration binds the shared service to
 * it and adds the result to the router's core table. A function with another signature needs an
 * adapter or a registration of its own.
 */
#include "git/commands.h"

#include <nlohmann/json.hpp>

#include "git/branches.h"
#include "git/commits.h"
#include "git/diff.h"
#include "git/index_ops.h"
#include "git/merge.h"
#include "git/pull_requests.h"
#include "git/remote_sync.h"
#include "git/revise_prompt.h"
#include "git/service.h"
#include "git/stashes.h"
#include "git/status_report.h"

namespace zelk::git {
namespace {

// The report takes the service first and the arguments second, so this swaps them to fit the
// table's function type.
protocol::Answer git_status(const nlohmann::json& args, GitService& git) {
  return git_status_report(git, args);
}

}  // namespace

void register_commands(protocol::Router& router, std::shared_ptr<GitService> service) {
  using Fn = protocol::Answer (*)(const nlohmann::json&, GitService&);
  const std::pair<const char*, Fn> commands[] = {
      {"git_status", git_status},
      {"git_stage_file", git_stage_file},
      {"git_stage_all", git_stage_all},
      {"git_unstage_file", git_unstage_file},
      {"git_unstage_all", git_unstage_all},
      {"git_discard_file", git_discard_file},
      {"git_resolve_conflict", git_resolve_conflict},
      {"git_commit", git_commit},
      {"git_commit_amend", git_commit_amend},
      {"git_commit_draft", git_commit_draft},
      {"git_ai_assist_commit", git_ai_assist_commit},
      {"git_diff", git_diff},
      {"git_diff_hunks", git_diff_hunks},
      {"git_branch_list", git_branch_list},
      {"git_branch_create", git_branch_create},
      {"git_checkout", git_checkout},
      {"git_merge", git_merge},
      {"git_merge_abort", git_merge_abort},
      {"git_fetch", git_fetch},
      {"git_pull", git_pull},
      {"git_push", git_push},
      {"git_remotes", git_remotes},
      {"git_repo_probe", git_repo_probe},
      {"git_stash_push", git_stash_push},
      {"git_stash_pop", git_stash_pop},
      {"git_stash_apply", git_stash_apply},
      {"git_stash_drop", git_stash_drop},
      {"git_stash_list", git_stash_list},
      {"git_pr_list", git_pr_list},
      {"git_pr_diff", git_pr_diff},
      {"git_pr_status", git_pr_status},
      {"git_pr_create", git_pr_create},
      {"git_pr_merge", git_pr_merge},
      {"git_gh_status", git_gh_status},
  };
  // Each row is bound to the same service, so these commands share one GitService and whatever it
  // holds.
  for (const auto& [name, fn] : commands) router.core.add(name, protocol::bind(service, fn));
  // Added outside the table because it is registered without the service bound to it.
  router.core.add("git_revise_prompt", build_revise_prompt);
}

}  // namespace zelk::git

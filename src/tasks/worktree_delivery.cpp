#include "tasks/worktree_delivery.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "json/args.h"
#include "tasks/task_git.h"
#include "tasks/task_lookup.h"
#include "tasks/worktree_paths.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;
using protocol::Error;
using services::CheckedRoot;

struct WorktreeTarget {
  std::string root;  // both as given
  std::string path;
};

// The primary root and the worktree path, as given, with their own argument errors; the
// fence comes after a command's argument checks.
protocol::Result<WorktreeTarget> read_worktree_target(TaskService& service, const Json& args) {
  auto root = resolve_task_root(service, args);
  if (!root) return std::unexpected(root.error());
  auto path = json::arg_string_any(args, {"worktree_path", "worktreePath"});
  if (!path) return std::unexpected(Error::invalid_argument("worktree_path required"));
  return WorktreeTarget{std::move(*root), std::move(*path)};
}

bool merge_in_progress(const CheckedRoot& root) {
  return run_task_git(root, git_reads({"rev-parse", "-q", "--verify", "MERGE_HEAD"})).has_value();
}

// The task of that worktree path or branch, marked delivered and saved; none is fine. A task
// that could not be saved stays as it was and the store's error is answered.
protocol::Result<void> mark_delivered(TaskService& service, const std::string& path,
                                      const std::string& branch) {
  std::optional<std::string> id;
  {
    auto tasks = service.registry().tasks.lock();
    for (const auto& [task_id, task] : *tasks) {
      if (task.worktree_path != path && task.worktree_branch != branch) continue;
      id = task_id;
      break;
    }
  }
  if (!id) return {};
  auto changed = service.change(*id, [](AgentTask& task) {
    task.status = TaskStatus::Delivered;
    task.updated_at = task_time_now();
  });
  if (!changed) return std::unexpected(changed.error());
  return {};
}

}  // namespace

protocol::Answer remove_git_worktree(TaskService& service, const Json& args) {
  auto target = read_worktree_target(service, args);
  if (!target) return std::unexpected(target.error());
  auto checked = resolve_task_worktree_path(target->root, target->path);
  if (!checked) return std::unexpected(Error::invalid_argument(checked.error()));
  auto root = check_task_root(service, target->root);
  if (!root) return std::unexpected(root.error());
  // Only a registered worktree of this root is removed; for anything else in its place git
  // only forgets worktrees whose folders are gone.
  auto worktree = check_task_worktree(service, *root, target->root, target->path);
  if (worktree && run_task_git(*root, git_reads({"worktree", "remove", "--force", worktree->text()}))) {
    return Json(true);
  }
  (void)run_task_git(*root, git_reads({"worktree", "prune"}));
  std::error_code ec;
  return Json(!std::filesystem::exists(std::filesystem::symlink_status(target->path, ec)));
}

protocol::Answer deliver_git_worktree(TaskService& service, const Json& args) {
  auto target = read_worktree_target(service, args);
  if (!target) return std::unexpected(target.error());
  auto branch = json::arg_string_any(args, {"branch"});
  if (!branch) return std::unexpected(Error::invalid_argument("branch required"));
  auto message = json::arg_string_any(args, {"commit_message", "commitMessage"});
  const bool prune_after = json::arg_bool_any(args, {"prune_after", "pruneAfter"}, false);
  const std::string& root_text = target->root;

  auto checked = resolve_task_worktree_path(root_text, target->path);
  if (!checked) return std::unexpected(Error::invalid_argument(checked.error()));
  if (text::is_blank(*branch) || !branch->starts_with(kTaskBranchPrefix)) {
    return std::unexpected(
        Error::invalid_argument("invalid_branch: deliver only allows zelk/task/* branches"));
  }
  auto primary = check_task_root(service, root_text);
  if (!primary) return std::unexpected(primary.error());
  const CheckedRoot& root = *primary;
  // Resolved and registered before any git runs in it: a link in the area could lead to
  // another repository, or back into the primary checkout.
  auto worktree = check_task_worktree(service, root, root_text, target->path);
  if (!worktree) return std::unexpected(worktree.error());

  auto status = run_task_git(*worktree, git_reads({"status", "--porcelain=v1"}));
  if (!status) return std::unexpected(Error(status.error()));
  if (!text::is_blank(*status)) {
    if (auto added = run_task_git(*worktree, git_user_acts({"add", "--all"})); !added) {
      return std::unexpected(Error(added.error()));
    }
    const std::string text =
        text::non_blank_text(message).value_or("zelk task deliver: " + *branch);
    // Merging without this commit would bring home only part of the work.
    if (auto committed = run_task_git(*worktree, git_user_acts({"commit", "-m", text})); !committed) {
      return std::unexpected(Error(committed.error()));
    }
  }

  // A merge the user had already started is theirs; only one begun here is aborted.
  const bool merging_before = merge_in_progress(root);
  auto merged = run_task_git(root, git_user_acts({"merge", "--no-ff", "--no-edit", *branch}));
  if (!merged) {
    if (!merging_before && merge_in_progress(root)) {
      (void)run_task_git(root, git_user_acts({"merge", "--abort"}));
    }
    return std::unexpected(
        Error::conflict("merge failed (worktree preserved for recovery): " + merged.error()));
  }

  if (prune_after) {
    (void)run_task_git(root, git_reads({"worktree", "remove", "--force", worktree->text()}));
    (void)run_task_git(root, git_reads({"worktree", "prune"}));
  }
  // The merge stands; a retry finds it done and marks the task again.
  if (auto marked = mark_delivered(service, target->path, *branch); !marked) {
    return std::unexpected(marked.error());
  }
  if (!text::is_blank(*merged)) return Json(*merged);
  return Json("delivered " + *branch + " into " + root_text);
}

}  // namespace zelk::tasks

#include "tasks/task_worktree.h"

#include <filesystem>
#include <system_error>

#include "tasks/task_git.h"
#include "tasks/worktree_paths.h"

namespace zelk::tasks {

namespace fs = std::filesystem;

std::expected<TaskWorktree, std::string> add_task_worktree(const std::string& primary_root,
                                                           const std::string& task_id) {
  TaskWorktree worktree{worktree_path_for(task_id, primary_root), task_branch_name(task_id),
                        primary_root};
  auto checked = resolve_task_worktree_path(primary_root, worktree.path);
  if (!checked) return std::unexpected(checked.error());

  const fs::path folder(worktree.path);
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    if (fs::exists(folder / ".git", ec)) return worktree;
    fs::remove_all(folder, ec);  // a failure shows up in the worktree add below
  }
  fs::create_directories(isolation_area_for(primary_root), ec);
  if (ec) return std::unexpected(ec.message());

  worktree.checkout_added = true;
  auto first =
      run_task_git(primary_root, {"worktree", "add", "-b", worktree.branch, worktree.path, "HEAD"});
  if (first) {
    worktree.branch_added = true;
    return worktree;
  }
  auto second = run_task_git(primary_root, {"worktree", "add", worktree.path, worktree.branch});
  if (second) return worktree;
  return std::unexpected("git worktree add failed: " + second.error() +
                         "; first attempt: " + first.error());
}

void discard_task_worktree(const TaskWorktree& worktree) {
  if (!worktree.checkout_added) return;
  if (!run_task_git(worktree.primary_root, {"worktree", "remove", "--force", worktree.path})) {
    (void)run_task_git(worktree.primary_root, {"worktree", "prune"});
  }
  if (worktree.branch_added) {
    (void)run_task_git(worktree.primary_root, {"branch", "-D", worktree.branch});
  }
}

}  // namespace zelk::tasks

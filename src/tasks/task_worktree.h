#pragma once
// A task's worktree: created on its own branch at the primary checkout's HEAD, or reused
// when its folder already holds a worktree git has registered for the primary checkout.
#include <expected>
#include <filesystem>
#include <string>

#include "services/path_policy.h"

namespace zelk::tasks {

struct TaskWorktree {
  std::string path;
  std::string branch;
  std::string primary_root;
  // What this call made, and so what discarding it takes away again.
  bool checkout_added = false;
  bool branch_added = false;
};

// Whether `resolved` lies in a worktree, other than the main one, that git lists for the
// repository of `primary` (`git worktree list`): a folder or a link placed in the isolation
// area is none.
bool is_registered_worktree(const services::CheckedRoot& primary,
                            const std::filesystem::path& resolved);

// "worktree_not_registered: <path> is not a worktree of <primary_root>".
std::string not_registered_text(std::string_view path, std::string_view primary_root);

// For `primary_root` as given and `primary`, its checked form, where git runs: reuses a
// registered worktree without adding one; wipes a folder without ".git" (left by an
// interrupted run) and adds the worktree, first on a new branch, then on the existing
// branch. Errors: the isolation check's texts (also for an area that leads elsewhere through
// a link), not_registered_text for another checkout or a link in the worktree's place, the
// system's text when the area cannot be made, "git worktree add failed: <second>; first
// attempt: <first>".
std::expected<TaskWorktree, std::string> add_task_worktree(const services::CheckedRoot& primary,
                                                           const std::string& primary_root,
                                                           const std::string& task_id);

// Takes back what add_task_worktree made for a task that could not be kept: the checkout
// and the branch it added; a reused checkout stays.
void discard_task_worktree(const services::CheckedRoot& primary, const TaskWorktree& worktree);

}  // namespace zelk::tasks

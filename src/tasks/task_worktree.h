#pragma once
// A task's worktree: created on its own branch at the primary checkout's HEAD, or reused
// when its folder already holds a checkout.
#include <expected>
#include <string>

namespace zelk::tasks {

struct TaskWorktree {
  std::string path;
  std::string branch;
  std::string primary_root;
  // What this call made, and so what discarding it takes away again.
  bool checkout_added = false;
  bool branch_added = false;
};

// Reuses a folder with a ".git" entry without running git; wipes a folder without one (left
// by an interrupted run) and adds the worktree, first on a new branch, then on the existing
// branch. Errors: the isolation check's texts, the system's text when the area cannot be
// made, "git worktree add failed: <second>; first attempt: <first>".
std::expected<TaskWorktree, std::string> add_task_worktree(const std::string& primary_root,
                                                           const std::string& task_id);

// Takes back what add_task_worktree made for a task that could not be kept: the checkout
// and the branch it added; a reused checkout stays.
void discard_task_worktree(const TaskWorktree& worktree);

}  // namespace zelk::tasks

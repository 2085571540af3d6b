#pragma once
// task_restore_full and git_restore_file: a task's working tree back at its last checkpoint
// (with the untracked files made since removed, and optionally its worktree pruned), and
// one file's changes thrown away.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "tasks/service.h"

namespace zelk::tasks {

// The notes of each step joined by "; ". The untracked files are cleaned only after a
// checkpoint was restored: without one there is nothing to go back to, and a clean would
// delete the user's files beyond recovery. A task whose primary root no longer passes the
// root check (its workspace closed) is refused with that check's text.
protocol::Answer restore_task_full(TaskService& service, const nlohmann::json& args);

// {"clean", "ok", "path"}; a root outside the workspaces and a path that does not name one
// file of the root (a ".." component, an absolute path, a folder leading out) are refused
// before git runs.
protocol::Answer restore_git_file(TaskService& service, const nlohmann::json& args);

}  // namespace zelk::tasks

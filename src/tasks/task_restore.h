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
// delete the user's files beyond recovery.
protocol::Answer restore_task_full(TaskService& service, const nlohmann::json& args);

// {"clean", "ok", "path"}; a root outside the workspaces and a path with ".." anywhere are
// refused before git runs.
protocol::Answer restore_git_file(TaskService& service, const nlohmann::json& args);

}  // namespace zelk::tasks

#pragma once
// git_worktree_remove and git_worktree_deliver: a task worktree leaves the repository, or its
// work comes home by a merge commit into the primary checkout and its task is delivered.
// Only paths inside the isolation area, and there only registered worktrees of the primary
// root, and only task branches are accepted; each command's argument errors come before
// the root check.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "tasks/service.h"

namespace zelk::tasks {

// True once the folder is gone (after a forced remove, or a prune when that failed).
protocol::Answer remove_git_worktree(TaskService& service, const nlohmann::json& args);

// Commits what is left in the worktree (a failed commit ends here), merges with --no-ff
// (a failed merge is aborted, so the primary checkout is left as it was), optionally
// removes the worktree, and marks the task of that path or branch delivered.
protocol::Answer deliver_git_worktree(TaskService& service, const nlohmann::json& args);

}  // namespace zelk::tasks

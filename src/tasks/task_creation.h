#pragma once
// task_create, task_ensure_isolation and git_worktree_ensure: a new task, with its own
// worktree unless it plans or is told not to; a worktree for an existing task; a worktree
// for any task id without touching a task record. Every new worktree joins the path
// policy's extra roots. The primary root must be an existing folder inside a workspace root
// (or an admitted worktree); otherwise the answer is the file commands' refusal and nothing
// is made.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "protocol/answer.h"
#include "tasks/service.h"
#include "tasks/task_record.h"

namespace zelk::tasks {

// "plan"; "auto"/"automatic"; "full"/"fullaccess"/"full_access" (ASCII case ignored);
// anything else is ask.
TaskPermissionMode parse_permission_mode(std::string_view text);

protocol::Answer create_task(TaskService& service, const nlohmann::json& args);
protocol::Answer ensure_task_isolation(TaskService& service, const nlohmann::json& args);
protocol::Answer ensure_git_worktree(TaskService& service, const nlohmann::json& args);

}  // namespace zelk::tasks

#pragma once
// task_get, task_list and task_update, and the project folder of a task request.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "protocol/answer.h"
#include "services/path_policy.h"
#include "tasks/service.h"

namespace zelk::tasks {

// From the registry, else from the store (and then kept in the registry).
protocol::Answer get_task(TaskService& service, const nlohmann::json& args);
// Every task of the registry, newest `updated_at` first.
protocol::Answer list_tasks(TaskService& service);
// Changes a task the registry holds; a stored task outside the loaded ones is found only
// after task_get brought it in.
protocol::Answer update_task(TaskService& service, const nlohmann::json& args);

// "primary_root", "primaryRoot", "project_path" or "projectPath" as given, else the project
// folder of the first active workspace.
protocol::Result<std::string> resolve_task_root(TaskService& service, const nlohmann::json& args);

// A task's git work goes only into an existing folder inside a workspace root (or an extra
// root), judged as the file commands judge a path and with their texts; the work then runs
// in the resolved folder the check answers. A folder inside an isolation area passes only
// within a registered worktree of the area's primary root, which must pass itself: so a
// closed workspace's worktree stays closed, and a link placed in the area leads nowhere.
// Given roots and the roots a task or checkpoint stored are checked alike.
protocol::Result<services::CheckedRoot> check_task_root(TaskService& service,
                                                        std::string_view root);

// The worktree path of a command on `primary` (`primary_root` as given): checked as a task
// root, and then a worktree of that primary root's own area, else not_registered_text.
protocol::Result<services::CheckedRoot> check_task_worktree(TaskService& service,
                                                            const services::CheckedRoot& primary,
                                                            std::string_view primary_root,
                                                            std::string_view worktree);

}  // namespace zelk::tasks

#pragma once
// task_get, task_list and task_update, and the project folder of a task request.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/answer.h"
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
// root), judged as the file commands judge a path and with their texts.
protocol::Result<void> check_task_root(TaskService& service, const std::string& root);

// resolve_task_root, then check_task_root: the root, as given, of a command that changes
// the repository it names.
protocol::Result<std::string> resolve_checked_task_root(TaskService& service,
                                                        const nlohmann::json& args);

}  // namespace zelk::tasks

#pragma once
// The agent task: one JSON form for the store, the registry and the replies. A stored body
// is read back strictly (every required key present and of its type); a body that breaks a
// rule is no task at all, and callers skip it without saying why.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tasks {

enum class TaskPermissionMode { Plan, Ask, Automatic, FullAccess };
enum class TaskStatus { Active, AwaitingApproval, Completed, Failed, Delivered };
enum class TaskEnvironment { Primary, Worktree };

// The fields in their declared order, which is also the order of the array form.
struct AgentTask {
  std::string id;
  std::string title;
  std::optional<std::string> goal;
  std::string primary_root;
  TaskEnvironment environment = TaskEnvironment::Primary;
  TaskPermissionMode permission_mode = TaskPermissionMode::Ask;
  TaskStatus status = TaskStatus::Active;
  bool isolation_disabled = false;
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_branch;
  std::optional<std::string> conversation_id;
  std::vector<std::string> checkpoint_ids;
  std::optional<std::string> last_checkpoint_sha;
  std::string created_at;
  std::string updated_at;

  bool operator==(const AgentTask&) const = default;
};

std::string_view permission_mode_name(TaskPermissionMode mode);
std::string_view status_name(TaskStatus status);
std::string_view environment_name(TaskEnvironment environment);

// All fifteen keys, absent optionals as null.
nlohmann::json write_agent_task(const AgentTask& task);
// The object form or the fifteen-value array form; none for anything else.
std::optional<AgentTask> read_agent_task(const nlohmann::json& body);

// A fresh task: new id, environment primary, mode ask, status active, both times now.
AgentTask new_agent_task(std::string title, std::string primary_root);

// Where the task's work runs: its worktree while it works in one, else the project folder.
const std::string& task_working_root(const AgentTask& task);

// The current UTC time as the task code writes it (offset +00:00, 0/3/6/9 fraction digits).
std::string task_time_now();

}  // namespace zelk::tasks

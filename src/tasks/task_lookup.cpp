/*
 * Answers reads and edits of single tasks, and decides which folder a task's git work may run in.
 * The task commands call load_once first and then work on the shared registry; get_task alone
 * falls back to the store. For folders, resolve_task_root only picks a text, check_task_root turns
 * it into a checked folder, and check_task_worktree adds the tie to one primary root.
 */
#include "tasks/task_lookup.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "services/path_policy.h"
#include "store/store.h"
#include "tasks/agent_tasks.h"
#include "tasks/task_worktree.h"
#include "tasks/worktree_paths.h"
#include "text/ascii.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;
using protocol::Error;

Error task_not_found(const std::string& id) {
  return Error::not_found("task not found: " + id);
}

// Case is ignored, so "DONE" gives Completed. A word not listed here is no error: "paused" gives
// Active, even for a task that had already completed.
TaskStatus status_from_text(std::string text) {
  text = text::ascii_lower(text);
  if (text == "done" || text == "completed") return TaskStatus::Completed;
  if (text == "failed") return TaskStatus::Failed;
  if (text == "awaiting" || text == "awaiting_approval") return TaskStatus::AwaitingApproval;
  if (text == "delivered") return TaskStatus::Delivered;
  return TaskStatus::Active;
}

// The isolation flag: `isolation_disabled`, or only when that key is missing its alias;
// anything but a boolean changes nothing.
std::optional<bool> isolation_flag(const Json& fields) {
  const Json* value = json::member(fields, "isolation_disabled");
  if (!value) value = json::member(fields, "isolationDisabled");
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

// Disabling keeps worktree_path, so enabling again later can return to the same worktree. Enabling
// without a path leaves the environment as it was, since there is no worktree to work in.
void set_isolation(AgentTask& task, bool disabled) {
  task.isolation_disabled = disabled;
  if (disabled) {
    task.environment = TaskEnvironment::Primary;
  } else if (task.worktree_path) {
    task.environment = TaskEnvironment::Worktree;
  }
}

// A stored task of that id, or none; the store's own error passes through.
protocol::Result<std::optional<AgentTask>> stored_task(TaskService& service,
                                                       const std::string& id) {
  // No store counts as no such task, not as an error. A row whose body cannot be read ends the
  // same way, and get_task then answers "task not found".
  auto store = service.core().store_handle();
  if (!store) return std::optional<AgentTask>();
  auto conn = store::lock_store_connection(*store);
  auto row = get_agent_task(*conn, id);
  if (!row) return std::unexpected(Error(store::fmt_persistence_error(row.error())));
  if (!*row) return std::optional<AgentTask>();
  auto task = read_agent_task((*row)->body);
  // Added while the connection is still held: the order is the store, then tasks.
  if (task) (*service.registry().tasks.lock())[task->id] = *task;
  return task;
}

}  // namespace

protocol::Answer get_task(TaskService& service, const Json& args) {
  service.load_once();
  auto id = json::arg_string_any(args, {"task_id", "taskId", "id"});
  if (!id) return std::unexpected(Error::invalid_argument("task_id required"));
  if (auto task = find_task(service.registry(), *id)) return write_agent_task(*task);
  auto stored = stored_task(service, *id);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return write_agent_task(**stored);
  return std::unexpected(task_not_found(*id));
}

protocol::Answer list_tasks(TaskService& service) {
  service.load_once();
  std::vector<AgentTask> tasks;
  {
    // The lock covers only the copying; sorting and building the JSON run on the copy after it is
    // released.
    auto table = service.registry().tasks.lock();
    tasks.reserve(table->size());
    for (const auto& [id, task] : *table) tasks.push_back(task);
  }
  // The times are compared as text. That follows time for what task_time_now writes, because '+'
  // sorts before '.' and before digits: "05+00:00" is less than "05.123+00:00", which is less than
  // "05.123456+00:00". Tasks with equal times keep the table's order.
  std::stable_sort(tasks.begin(), tasks.end(), [](const AgentTask& a, const AgentTask& b) {
    return a.updated_at > b.updated_at;
  });
  Json out = Json::array();
  for (const auto& task : tasks) out.push_back(write_agent_task(task));
  return out;
}

protocol::Answer update_task(TaskService& service, const Json& args) {
  service.load_once();
  // `fields` is a reference, so the empty fallback must outlive this statement. Arguments that are
  // no object end up here and fail at the id check.
  static const Json kNoFields = Json::object();
  const Json* input = json::member(args, "input");
  // Once `input` is found, its fields alone count; a task_id beside it is not looked at.
  const Json& fields = input ? *input : args.is_object() ? args : kNoFields;
  auto id = json::arg_string_any(fields, {"task_id", "taskId", "id"});
  if (!id) return std::unexpected(Error::invalid_argument("task_id required"));

  const auto conversation = json::arg_string_any(fields, {"conversation_id", "conversationId"});
  // The answer has two layers: an error when the change failed, and an empty value when the
  // registry holds no such task. A field that is not given keeps its value.
  auto changed = service.change(*id, [&](AgentTask& task) {
    if (auto title = json::arg_string_any(fields, {"title"})) task.title = *title;
    if (auto goal = json::arg_string_any(fields, {"goal"})) task.goal = *goal;
    if (conversation) task.conversation_id = *conversation;
    if (auto status = json::arg_string_any(fields, {"status"})) {
      task.status = status_from_text(*status);
    }
    if (auto disabled = isolation_flag(fields)) set_isolation(task, *disabled);
    // Set even when no other field was given, so such an update still changes the task's place in
    // list_tasks.
    task.updated_at = task_time_now();
  });
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(task_not_found(*id));
  // Indexed only after the change went through, so an unknown id or a failed change leaves no
  // entry pointing at it.
  if (conversation) (*service.registry().task_index.lock())[*conversation] = *id;
  return write_agent_task(**changed);
}

protocol::Result<std::string> resolve_task_root(TaskService& service, const Json& args) {
  if (auto given = json::arg_string_any(
          args, {"primary_root", "primaryRoot", "project_path", "projectPath"})) {
    return *given;
  }
  auto workspaces = core::list_workspaces(service.core());
  if (!workspaces) return std::unexpected(workspaces.error());
  for (const auto& summary : *workspaces) {
    if (!summary.active) continue;
    if (summary.project_path) return *summary.project_path;
    // The first active workspace decides alone: if it has no project folder, a later active one is
    // not tried and the request is refused.
    break;
  }
  return std::unexpected(Error::invalid_argument("primary_root / project_path required"));
}

protocol::Result<services::CheckedRoot> check_task_root(TaskService& service,
                                                        std::string_view root) {
  auto checked =
      service.core().services().path_policy().check_root(root, services::PathCheckMode::Strict);
  if (!checked) return std::unexpected(Error(std::move(checked.error())));
  std::error_code ec;
  // With the error code overload, a folder that is missing or cannot be examined reads as "not a
  // directory" instead of throwing.
  if (!std::filesystem::is_directory(checked->path(), ec)) {
    return std::unexpected(Error("not a directory: " + services::path_display(checked->path())));
  }
  if (auto owner = isolation_area_owner(checked->path())) {
    // The owner goes through this same function. For a worktree W in the area of P, W passes the
    // path policy first, then P is checked in full, and only then is W looked up among P's
    // worktrees. If P is refused, its error is the answer for W too.
    auto primary = check_task_root(service, owner->native());
    if (!primary) return std::unexpected(primary.error());
    if (!is_registered_worktree(*primary, checked->path())) {
      return std::unexpected(Error(not_registered_text(root, owner->native())));
    }
  }
  return checked;
}

protocol::Result<services::CheckedRoot> check_task_worktree(TaskService& service,
                                                            const services::CheckedRoot& primary,
                                                            std::string_view primary_root,
                                                            std::string_view worktree) {
  auto checked = check_task_root(service, worktree);
  if (!checked) return checked;
  // check_task_root also passes plain project folders and worktrees of other projects. A plain
  // folder has no area owner, and an empty owner never equals the primary path, so both are
  // refused here.
  if (isolation_area_owner(checked->path()) != primary.path()) {
    return std::unexpected(Error(not_registered_text(worktree, primary_root)));
  }
  return checked;
}

}  // namespace zelk::tasks

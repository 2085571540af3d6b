/*
 * Creates tasks and the git worktrees they work in. Each command checks the root before it adds a
 * worktree, and where a task is involved the worktree comes first, because the task records its
 * path and branch. If the task then cannot be saved, the worktree is discarded again. create_task
 * carries on without a worktree when adding one fails, while the other two commands answer that
 * failure as their error.
 */
#include "tasks/task_creation.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "json/args.h"
#include "services/path_policy.h"
#include "tasks/task_lookup.h"
#include "tasks/task_worktree.h"
#include "text/ascii.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;
using protocol::Error;

// A goal "Fix login" gains a second line, "[worktree unavailable: ...]"; without a goal the note
// becomes the goal, with no brackets.
void record_worktree_failure(AgentTask& task, const std::string& error) {
  const std::string note = "worktree unavailable: " + error;
  task.goal = task.goal ? *task.goal + "\n[" + note + "]" : note;
}

}  // namespace

// Letter case does not matter, and text that matches nothing falls back to Ask, so a misspelt mode
// never grants more than asking.
TaskPermissionMode parse_permission_mode(std::string_view text) {
  const std::string mode = text::ascii_lower(text);
  if (mode == "plan") return TaskPermissionMode::Plan;
  if (mode == "auto" || mode == "automatic") return TaskPermissionMode::Automatic;
  if (mode == "full" || mode == "fullaccess" || mode == "full_access") {
    return TaskPermissionMode::FullAccess;
  }
  return TaskPermissionMode::Ask;
}

protocol::Answer create_task(TaskService& service, const Json& args) {
  // Loading must come first: a later load would write stored bindings over the one this task makes
  // for its conversation.
  service.load_once();
  const Json* given_input = json::member(args, "input");
  // When "input" is present it replaces the outer arguments entirely; fields beside it are not
  // read.
  const Json& input = given_input ? *given_input : args;
  const std::string title = json::or_default(json::arg_string_any(input, {"title"}), "Task");
  auto root = json::arg_string_any(input, {"primary_root", "primaryRoot"});
  if (!root) {
    auto resolved = resolve_task_root(service, input);
    // The resolver's own error is replaced here, while ensure_git_worktree passes it on.
    if (!resolved) return std::unexpected(Error::invalid_argument("primary_root required"));
    root = std::move(*resolved);
  }
  auto checked = check_task_root(service, *root);
  if (!checked) return std::unexpected(checked.error());

  AgentTask task = new_agent_task(title, *root);
  task.goal = json::arg_string_any(input, {"goal"});
  if (auto mode = json::arg_string_any(input, {"permission_mode", "permissionMode"})) {
    task.permission_mode = parse_permission_mode(*mode);
  }
  task.conversation_id = json::arg_string_any(input, {"conversation_id", "conversationId"});

  // true does not override plan mode; only false turns the worktree off on its own.
  const bool wanted = json::arg_bool_any(input, {"ensure_worktree", "ensureWorktree"}, true);
  // The worktree lies in the checked root's isolation area, inside the workspace's folder: the
  // path fence holds it as part of that folder, and lets it go when the workspace closes.
  std::optional<TaskWorktree> worktree;
  if (wanted && !task.isolation_disabled && task.permission_mode != TaskPermissionMode::Plan) {
    auto added = add_task_worktree(*checked, task.primary_root, task.id);
    if (added) {
      // Kept beyond this block so that a refused save below can still discard it.
      worktree = std::move(*added);
      task.environment = TaskEnvironment::Worktree;
      task.worktree_path = worktree->path;
      task.worktree_branch = worktree->branch;
    } else {
      // The failure goes into the goal and the task is still created, with the environment
      // new_agent_task gave it.
      record_worktree_failure(task, added.error());
    }
  }

  // A task the store refused leaves no worktree behind.
  if (auto kept = service.add(task); !kept) {
    if (worktree) discard_task_worktree(*checked, *worktree);
    return std::unexpected(kept.error());
  }
  return write_agent_task(task);
}

protocol::Answer ensure_task_isolation(TaskService& service, const Json& args) {
  service.load_once();
  auto id = json::arg_string_any(args, {"task_id", "taskId", "id"});
  if (!id) return std::unexpected(Error::invalid_argument("task_id required"));
  auto not_found = [&] { return std::unexpected(Error::not_found("task not found: " + *id)); };
  // An unknown id is turned away before git creates anything. The result is a copy, so no registry
  // lock is held while the worktree is added.
  auto found = find_task(service.registry(), *id);
  if (!found) return not_found();
  auto checked = check_task_root(service, found->primary_root);
  if (!checked) return std::unexpected(checked.error());

  auto worktree = add_task_worktree(*checked, found->primary_root, *id);
  if (!worktree) return std::unexpected(Error(worktree.error()));

  auto changed = service.change(*id, [&](AgentTask& task) {
    task.environment = TaskEnvironment::Worktree;
    // Asking for isolation overrides an earlier opt-out; otherwise the status report would still
    // show the task as not isolated.
    task.isolation_disabled = false;
    task.worktree_path = worktree->path;
    task.worktree_branch = worktree->branch;
    task.updated_at = task_time_now();
  });
  // Two failures meet here: the store refused the save, or the registry no longer holds the task.
  // Either way no task refers to the new worktree, so it goes. The outer result is tested first
  // because only a successful one can be looked into.
  if (!changed || !*changed) {
    discard_task_worktree(*checked, *worktree);
    if (!changed) return std::unexpected(changed.error());
    return not_found();
  }
  return write_agent_task(**changed);
}

// The id is only handed to add_task_worktree: this function does not check that such a task exists
// and records nothing in one, so the branch and path reach the caller through the answer alone.
protocol::Answer ensure_git_worktree(TaskService& service, const Json& args) {
  auto root = resolve_task_root(service, args);
  if (!root) return std::unexpected(root.error());
  auto id = json::arg_string_any(args, {"task_id", "taskId"});
  if (!id) return std::unexpected(Error::invalid_argument("task_id required"));
  auto checked = check_task_root(service, *root);
  if (!checked) return std::unexpected(checked.error());
  auto worktree = add_task_worktree(*checked, *root, *id);
  if (!worktree) return std::unexpected(Error(worktree.error()));
  return Json{{"branch", worktree->branch},
              {"path", worktree->path},
              {"primary_root", worktree->primary_root}};
}

}  // namespace zelk::tasks

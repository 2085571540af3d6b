/*
 * Renders the task bound to a conversation as JSON. The lookup goes from conversation id to task
 * id, from there to the task, and then to its checkpoints. The index and the checkpoints are read
 * under separate locks, each held only for its own block. A break in the first two steps gives a
 * "no_task" answer, while an unknown checkpoint is just left out.
 */
#include "tasks/binding_report.h"

#include <nlohmann/json.hpp>

#include "json/optional_value.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;

// Newest first, looking at no more than this many ids even when some are unknown.
constexpr std::size_t kShownCheckpointIds = 20;

Json no_task(std::string_view message) {
  return Json{{"ok", false}, {"error", "no_task"}, {"message", message}};
}

Json task_summary(const AgentTask& task) {
  return Json{{"id", task.id},
              {"title", task.title},
              {"status", status_name(task.status)},
              {"environment", environment_name(task.environment)},
              {"goal", json::from_optional(task.goal)},
              {"workspaceRoot", task.primary_root},
              {"worktreePath", json::from_optional(task.worktree_path)},
              {"worktreeBranch", json::from_optional(task.worktree_branch)},
              {"isolationDisabled", task.isolation_disabled},
              {"permissionMode", permission_mode_name(task.permission_mode)},
              {"createdAt", task.created_at},
              {"updatedAt", task.updated_at}};
}

// "active" compares commits, not checkpoint ids, so two checkpoints taken of the same clean HEAD
// can both be active.
Json checkpoint_summary(const TaskCheckpoint& checkpoint, const AgentTask& task) {
  return Json{{"id", checkpoint.id},
              {"label", checkpoint.label},
              {"root", checkpoint.root},
              {"gitHead", checkpoint.head_sha},
              {"stashSha", checkpoint.stash_sha},
              {"active", task.last_checkpoint_sha == checkpoint.stash_sha},
              {"createdAt", checkpoint.created_at}};
}

}  // namespace

Json render_task_binding(TaskRegistry& registry, const std::string& conversation_id) {
  // The id is copied out so that the index lock ends with its block, before find_task runs and the
  // checkpoints are locked; this function never holds both locks together.
  std::optional<std::string> task_id;
  {
    auto index = registry.task_index.lock();
    if (auto found = index->find(conversation_id); found != index->end()) task_id = found->second;
  }
  if (!task_id) {
    return no_task(
        "No task bound to this conversation yet. Tasks are created on first mutating tool or "
        "goal update.");
  }
  auto task = find_task(registry, *task_id);
  // The index can still name a task that the registry no longer has, so a found id does not
  // promise a task.
  if (!task) return no_task("Task index points at a task that is no longer loaded.");

  Json shown = Json::array();
  {
    auto checkpoints = registry.checkpoints.lock();
    const auto& ids = task->checkpoint_ids;
    // The ids are read from the back. With 25 of them, i = 0 reads position 24 and i = 19 reads
    // position 5. An unknown id still uses up one of the 20 turns, so fewer may be shown.
    const std::size_t looked_at = std::min(ids.size(), kShownCheckpointIds);
    for (std::size_t i = 0; i < looked_at; ++i) {
      const auto found = checkpoints->find(ids[ids.size() - 1 - i]);
      if (found != checkpoints->end()) shown.push_back(checkpoint_summary(found->second, *task));
    }
  }
  // The count covers every id of the task, so it may exceed the list: 25 ids report 25 beside at
  // most 20 entries.
  return Json{{"ok", true},
              {"conversationId", conversation_id},
              {"task", task_summary(*task)},
              {"checkpoints", std::move(shown)},
              {"checkpointCount", task->checkpoint_ids.size()}};
}

}  // namespace zelk::tasks

#include "tasks/task_checkpoints.h"

#include <nlohmann/json.hpp>

#include "json/args.h"
#include "tasks/task_lookup.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;
using protocol::Error;

std::optional<std::string> bound_task_id(TaskRegistry& registry, const std::string& conversation) {
  auto index = registry.task_index.lock();
  if (auto found = index->find(conversation); found != index->end()) return found->second;
  return std::nullopt;
}

// Keeps the checkpoint for the run and, when its task is known, appends it to the task and
// saves the task. An owner the registry does not hold is passed over. When the task cannot
// be saved neither it nor the run keeps the checkpoint, and the store's error is answered.
protocol::Result<void> record_checkpoint(TaskService& service, const TaskCheckpoint& checkpoint,
                                         const std::optional<std::string>& owner) {
  TaskRegistry& registry = service.registry();
  (*registry.checkpoints.lock())[checkpoint.id] = checkpoint;
  if (!owner) return {};
  auto changed = service.change(*owner, [&](AgentTask& task) {
    task.checkpoint_ids.push_back(checkpoint.id);
    task.last_checkpoint_sha = checkpoint.stash_sha;
    task.updated_at = task_time_now();
  });
  if (changed) return {};
  registry.checkpoints.lock()->erase(checkpoint.id);
  return std::unexpected(changed.error());
}

// The record a task's last checkpoint stands for when this run has not recorded it itself
// (after a restart): its stored commit in the task's working root.
TaskCheckpoint checkpoint_from_task(const AgentTask& task) {
  const std::string last_id = task.checkpoint_ids.empty() ? "" : task.checkpoint_ids.back();
  return TaskCheckpoint{last_id,
                        task_working_root(task),
                        *task.last_checkpoint_sha,
                        *task.last_checkpoint_sha,
                        "task-last",
                        task_time_now(),
                        task.id,
                        task.conversation_id};
}

}  // namespace

std::optional<std::string> resolve_checkpoint_root(
    TaskRegistry& registry, const std::optional<std::string>& task_id,
    const std::optional<std::string>& conversation_id, const std::optional<std::string>& fallback) {
  if (task_id) {
    if (auto task = find_task(registry, *task_id)) return task_working_root(*task);
  }
  if (conversation_id) {
    // task_index is released before tasks is taken.
    if (auto bound = bound_task_id(registry, *conversation_id)) {
      if (auto task = find_task(registry, *bound)) return task_working_root(*task);
    }
  }
  return fallback;
}

protocol::Answer create_task_checkpoint(TaskService& service, const Json& args) {
  service.load_once();
  CheckpointRequest request;
  request.task_id = json::arg_string_any(args, {"task_id", "taskId"});
  request.conversation_id = json::arg_string_any(args, {"conversation_id", "conversationId"});
  request.label = json::arg_string_any(args, {"label"});
  auto root = json::arg_string_any(args, {"root"});
  if (!root) {
    root = resolve_checkpoint_root(service.registry(), request.task_id, request.conversation_id,
                                   std::nullopt);
  }
  if (!root) return std::unexpected(Error::invalid_argument("checkpoint root required"));
  if (text::is_blank(*root)) {
    return std::unexpected(Error::invalid_argument("checkpoint root is empty"));
  }
  // A checkpoint stores a commit in the repository: only in one of the workspaces, whether
  // the root was given or a task's.
  auto checked = check_task_root(service, *root);
  if (!checked) return std::unexpected(checked.error());
  request.root = *root;

  auto created = create_git_checkpoint(*checked, request);
  if (!created) return std::unexpected(Error(created.error()));
  if (!*created) return Json(nullptr);
  const TaskCheckpoint& checkpoint = **created;
  std::optional<std::string> owner = request.task_id;
  if (!owner && request.conversation_id) {
    owner = bound_task_id(service.registry(), *request.conversation_id);
  }
  if (auto kept = record_checkpoint(service, checkpoint, owner); !kept) {
    return std::unexpected(kept.error());
  }
  return write_task_checkpoint(checkpoint);
}

protocol::Answer restore_task_checkpoint(TaskService& service, const Json& args) {
  service.load_once();
  auto checkpoint_id = json::arg_string_any(args, {"checkpoint_id", "checkpointId"});
  auto task_id = json::arg_string_any(args, {"task_id", "taskId"});
  std::optional<TaskCheckpoint> checkpoint;
  if (checkpoint_id) {
    auto checkpoints = service.registry().checkpoints.lock();
    auto found = checkpoints->find(*checkpoint_id);
    if (found == checkpoints->end()) {
      return std::unexpected(Error::not_found("checkpoint not found: " + *checkpoint_id));
    }
    checkpoint = found->second;
  } else if (task_id) {
    auto task = find_task(service.registry(), *task_id);
    if (!task) return std::unexpected(Error::not_found("task not found: " + *task_id));
    if (!task->last_checkpoint_sha) {
      return std::unexpected(Error::conflict("task has no checkpoint"));
    }
    const std::string last_id = task->checkpoint_ids.empty() ? "" : task->checkpoint_ids.back();
    {
      auto checkpoints = service.registry().checkpoints.lock();
      if (auto found = checkpoints->find(last_id); found != checkpoints->end()) {
        checkpoint = found->second;
      }
    }
    if (!checkpoint) checkpoint = checkpoint_from_task(*task);
  } else {
    return std::unexpected(Error::invalid_argument("checkpoint_id or task_id required"));
  }
  // Checked now, not when it was taken: its workspace may have closed since.
  auto root = check_task_root(service, checkpoint->root);
  if (!root) return std::unexpected(root.error());
  auto restored = restore_git_checkpoint(*checkpoint, *root);
  if (!restored) return std::unexpected(Error(restored.error()));
  return Json(*restored);
}

protocol::Answer bind_task_conversation(TaskService& service, const Json& args) {
  service.load_once();
  auto task_id = json::arg_string_any(args, {"task_id", "taskId"});
  if (!task_id) return std::unexpected(Error::invalid_argument("task_id required"));
  auto conversation_id = json::arg_string_any(args, {"conversation_id", "conversationId"});
  if (!conversation_id) {
    return std::unexpected(Error::invalid_argument("conversation_id required"));
  }
  auto changed = service.change(*task_id, [&](AgentTask& task) {
    task.conversation_id = *conversation_id;
    task.updated_at = task_time_now();
  });
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(Error::not_found("task not found: " + *task_id));
  (*service.registry().task_index.lock())[*conversation_id] = *task_id;
  return write_agent_task(**changed);
}

protocol::Answer clear_checkpoint_burst(TaskService& service, const Json& args) {
  auto conversation_id = json::arg_string_any(args, {"conversation_id", "conversationId"});
  auto burst = service.registry().burst_conversations.lock();
  if (conversation_id) {
    burst->erase(*conversation_id);
  } else {
    burst->clear();
  }
  return Json(nullptr);
}

void checkpoint_before_mutation(TaskService& service, std::string_view tool_name,
                                const std::optional<std::string>& conversation_id,
                                const std::optional<std::string>& workspace_root) {
  if (!conversation_id || !is_checkpoint_tool(tool_name)) return;
  const std::string conversation(text::trim_whitespace(*conversation_id));
  if (conversation.empty()) return;
  TaskRegistry& registry = service.registry();
  // Tested and filled in one step: two calls starting together take one checkpoint.
  if (!registry.burst_conversations.lock()->insert(conversation).second) return;
  // After a restart the binding lives only in the store: without it the checkpoint would
  // go to the workspace root and to no task.
  service.load_once();
  auto root = resolve_checkpoint_root(registry, std::nullopt, conversation, workspace_root);
  if (!root) return;
  // The call's workspace root is the model's to name: the checkpoint goes only where a
  // checkpoint command would take one.
  auto checked = check_task_root(service, *root);
  if (!checked) return;
  const auto owner = bound_task_id(registry, conversation);
  auto created = create_git_checkpoint(*checked, {*root, "pre-mutation", owner, conversation});
  if (!created || !*created) return;
  // The tool's change goes ahead either way; a checkpoint its task could not keep is dropped.
  (void)record_checkpoint(service, **created, owner);
}

}  // namespace zelk::tasks

#pragma once
// Checkpoints tied to tasks and conversations: the commands that record and restore one and
// bind a conversation to a task, the burst set, and the hook that records one checkpoint per
// conversation and burst before an agent's first mutating tool call.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/answer.h"
#include "tasks/service.h"

namespace zelk::tasks {

// The working root of the named task, else of the conversation's bound task, else the
// fallback.
std::optional<std::string> resolve_checkpoint_root(
    TaskRegistry& registry, const std::optional<std::string>& task_id,
    const std::optional<std::string>& conversation_id, const std::optional<std::string>& fallback);

// task_checkpoint_create: the checkpoint's JSON, or null outside a work tree.
protocol::Answer create_task_checkpoint(TaskService& service, const nlohmann::json& args);
// task_checkpoint_restore: the restore's text.
protocol::Answer restore_task_checkpoint(TaskService& service, const nlohmann::json& args);
// task_bind_conversation: the updated task.
protocol::Answer bind_task_conversation(TaskService& service, const nlohmann::json& args);
// task_checkpoint_clear_burst: ends the burst of the named conversation, or of all; null.
protocol::Answer clear_checkpoint_burst(TaskService& service, const nlohmann::json& args);

// Before a tool call runs. Reports nothing: no folder, no work tree or a failed git run end
// it quietly.
void checkpoint_before_mutation(TaskService& service, std::string_view tool_name,
                                const std::optional<std::string>& conversation_id,
                                const std::optional<std::string>& workspace_root);

}  // namespace zelk::tasks

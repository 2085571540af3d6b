#pragma once
// Which task a conversation is bound to, how it stands and its newest checkpoints of this
// run, for the task-timeline host tool. Reads the registry as it stands (it never loads the
// store) and never fails.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tasks/registry.h"

namespace zelk::tasks {

nlohmann::json render_task_binding(TaskRegistry& registry, const std::string& conversation_id);

}  // namespace zelk::tasks

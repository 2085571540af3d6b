#pragma once
// The "tasks" module stop: the task and worktree commands, matched exactly.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/answer.h"
#include "protocol/router.h"
#include "tasks/service.h"

namespace zelk::tasks {

inline constexpr std::string_view kModuleStop = "tasks";

std::optional<protocol::Answer> dispatch_task_command(TaskService& service, std::string_view cmd,
                                                      const nlohmann::json& args);

void register_commands(protocol::Router& router, std::shared_ptr<TaskService> service);

}  // namespace zelk::tasks

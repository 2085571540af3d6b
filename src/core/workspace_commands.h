#pragma once
// workspace_* commands: create, list, rename, select and step, close, snapshot, and the
// check of a candidate project folder.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "protocol/command_table.h"

namespace zelk::core {

class CoreService;

void add_workspace_commands(protocol::CommandTable& table,
                            const std::shared_ptr<CoreService>& core);

// The answer of workspace_validate_path: {"is_git","name","path"} for an existing folder.
protocol::Answer validate_workspace_path(const nlohmann::json& args);

}  // namespace zelk::core

#pragma once
// workspace_* commands: create, list, rename, select and step, close, snapshot, and the
// check of a candidate project folder.
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.h"

namespace zelk::host {

void add_workspace_commands(std::unordered_map<std::string_view, CoreHandler>& table);

// The answer of workspace_validate_path: {"is_git","name","path"} for an existing folder.
Answer validate_workspace_path(const nlohmann::json& args);

}  // namespace zelk::host

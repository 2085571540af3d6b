#pragma once
// operation_* commands: look up, list and cancel the host's long-running operations.
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.h"

namespace zelk::host {

void add_operation_commands(std::unordered_map<std::string_view, CoreHandler>& table);

}  // namespace zelk::host

#pragma once
// system_* commands: fixed reports about this host build and this machine.
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.h"

namespace zelk::host {

void add_system_commands(std::unordered_map<std::string_view, CoreHandler>& table);

// The platform name reported to the front end ("linux" on this build).
std::string_view host_platform();

}  // namespace zelk::host

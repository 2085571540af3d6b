#pragma once
// system_* commands: fixed reports about this host build and this machine.
#include <memory>
#include <string_view>

#include "core/service.h"
#include "protocol/command_table.h"

namespace zelk::system {

void add_system_commands(protocol::CommandTable& table,
                         const std::shared_ptr<core::CoreService>& core);

// The platform name reported to the front end ("linux" on this build).
std::string_view host_platform();

}  // namespace zelk::system

#pragma once
// operation_* commands: look up, list and cancel the host's long-running operations.
#include <memory>
#include <string_view>

#include "protocol/command_table.h"
#include "services/host_services.h"

namespace zelk::system {

void add_operation_commands(protocol::CommandTable& table,
                            const std::shared_ptr<services::HostServices>& services);

}  // namespace zelk::system

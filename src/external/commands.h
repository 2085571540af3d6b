#pragma once
// Registers the dual-track and Linked Mode stops.
#include <memory>

#include "protocol/router.h"
#include "runtime/cancellation.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::external {

// `host_stop` ends a running command-line arm when the host stops.
void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core,
                       runtime::CancellationToken host_stop);

}  // namespace zelk::external

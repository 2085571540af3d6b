#pragma once
// Registers the system_* reports, the operation_* commands and the environment doctor.
#include <memory>

#include "protocol/router.h"
#include "system/doctor.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::services {
class HostServices;
}

namespace zelk::system {

void register_commands(protocol::Router& router,
                       const std::shared_ptr<services::HostServices>& services,
                       const std::shared_ptr<core::CoreService>& core, DoctorProbes probes = {});

}  // namespace zelk::system

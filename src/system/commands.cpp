/*
 * Fills router.core by calling three helpers in turn: the operation commands receive the host
 * services, while the system reports and the setup doctor share the core service.
 */
#include "system/commands.h"

#include "system/operation_commands.h"
#include "system/setup_doctor_command.h"
#include "system/system_commands.h"

namespace zelk::system {

void register_commands(protocol::Router& router,
                       const std::shared_ptr<services::HostServices>& services,
                       const std::shared_ptr<core::CoreService>& core, DoctorProbes probes) {
  add_operation_commands(router.core, services);
  add_system_commands(router.core, core);
  add_setup_doctor_command(router.core, core, std::move(probes));
}

}  // namespace zelk::system

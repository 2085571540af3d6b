#pragma once
// system_setup_doctor: the environment doctor's report on this machine.
#include <memory>
#include <string_view>

#include "core/service.h"
#include "protocol/command_table.h"
#include "system/doctor.h"

namespace zelk::system {

void add_setup_doctor_command(protocol::CommandTable& table,
                              const std::shared_ptr<core::CoreService>& core, DoctorProbes probes);

}  // namespace zelk::system

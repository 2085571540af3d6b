#pragma once
// Every subsystem's registration call, in one place: the only code that names them all.
#include "host/host.h"

namespace zelk::host {

// Adds each subsystem's commands and module stops to the host's router. Throws
// protocol::RegistrationError when two subsystems claim one name.
void register_subsystems(Host& host);

}  // namespace zelk::host

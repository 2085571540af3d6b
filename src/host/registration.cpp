#include "host/registration.h"

#include "core/commands.h"
#include "git/commands.h"
#include "git/service.h"
#include "i18n/commands.h"
#include "system/commands.h"

namespace zelk::host {

void register_subsystems(Host& host) {
  core::register_commands(host.router, host.core);
  system::register_commands(host.router, host.services, host.core);
  git::register_commands(host.router, std::make_shared<git::GitService>(host.core));
  // No settings record is kept yet, which reads as a host without stored settings.
  i18n::register_commands(host.router.core, {});
}

}  // namespace zelk::host

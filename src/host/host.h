#pragma once
// The host's parts, built once at start-up and alive until the command loop has drained:
// the output writer, the shared services, the core service and the command router.
#include <memory>

#include "protocol/router.h"

namespace zelk::services {
class HostServices;
}
namespace zelk::core {
class CoreService;
}

namespace zelk::host {

class HostOutput;

struct Host {
  std::shared_ptr<HostOutput> output;
  std::shared_ptr<services::HostServices> services;
  std::shared_ptr<core::CoreService> core;
  protocol::Router router;
};

}  // namespace zelk::host

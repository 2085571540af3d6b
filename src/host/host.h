#pragma once
// The host's parts, built once at start-up and alive until the command loop has drained:
// the output writer, the shared services, the core service, the agent host state and the
// command router.
#include <memory>

#include "protocol/router.h"

namespace zelk::services {
class HostServices;
}
namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}
namespace zelk::cloud_device {
struct CloudDeviceContext;
}

namespace zelk::host {

class HostOutput;

struct Host {
  std::shared_ptr<HostOutput> output;
  std::shared_ptr<services::HostServices> services;
  std::shared_ptr<core::CoreService> core;
  std::shared_ptr<agent_state::AgentHostState> agent;
  // The link to the maker's cloud, resumed after "host-ready" and stopped with the input.
  std::shared_ptr<cloud_device::CloudDeviceContext> cloud_device;
  protocol::Router router;
};

}  // namespace zelk::host

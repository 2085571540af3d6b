#pragma once
// What the automations commands keep between calls: the core service whose workspaces they
// register, and the host's own tick timer for a machine with no per-user start mechanism.
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/scheduler.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::services {
class HostServices;
}

namespace zelk::automations {

class AutomationsService {
 public:
  AutomationsService(std::shared_ptr<core::CoreService> core,
                     std::shared_ptr<services::HostServices> services);
  ~AutomationsService();  // stops the host's ticks
  AutomationsService(const AutomationsService&) = delete;
  AutomationsService& operator=(const AutomationsService&) = delete;

  core::CoreService& core() { return *core_; }

  // Ticks every minute on the host's scheduler while the host runs; answers false when they
  // already run.
  bool start_host_ticks();
  // Answers whether they ran.
  bool stop_host_ticks();

 private:
  std::shared_ptr<core::CoreService> core_;
  std::shared_ptr<services::HostServices> services_;
  std::mutex mutex_;
  std::optional<runtime::TimerId> host_ticks_;
};

}  // namespace zelk::automations

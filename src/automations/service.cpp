/*
 * Runs daemon ticks inside the host on a repeating scheduler timer. The stored timer id doubles as
 * the running flag, set on start and cleared on stop. Both changes happen under one mutex, so a
 * service holds at most one timer.
 */
#include "automations/service.h"

#include "automations/tick.h"
#include "runtime/task_pool.h"
#include "services/host_services.h"

namespace zelk::automations {

AutomationsService::AutomationsService(std::shared_ptr<core::CoreService> core,
                                       std::shared_ptr<services::HostServices> services)
    : core_(std::move(core)), services_(std::move(services)) {}

AutomationsService::~AutomationsService() {
  // The timer's closures capture nothing of this object, so a tick still queued on the pool can
  // outlive it.
  stop_host_ticks();
}

bool AutomationsService::start_host_ticks() {
  std::lock_guard lock(mutex_);
  if (host_ticks_) return false;
  // The scheduler's thread only hands the tick on: its file work runs on the pool.
  host_ticks_ = services_->scheduler().every(
      std::chrono::duration_cast<std::chrono::milliseconds>(kDaemonTickPeriod),
      [] { runtime::shared_pool().spawn([] { (void)daemon_tick(text::now_utc()); }); });
  return true;
}

bool AutomationsService::stop_host_ticks() {
  std::lock_guard lock(mutex_);
  if (!host_ticks_) return false;
  services_->scheduler().cancel(*host_ticks_);
  host_ticks_.reset();
  return true;
}

}  // namespace zelk::automations

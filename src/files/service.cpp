#include "files/service.h"

#include "services/host_services.h"

namespace zelk::files {

FilesService::FilesService(std::shared_ptr<services::HostServices> services,
                           std::shared_ptr<core::CoreService> core, WatchClock watch_clock)
    : services_(std::move(services)),
      core_(std::move(core)),
      watch_hub_(kWatchQueueCapacity, std::move(watch_clock)) {}

protocol::Result<std::string> FilesService::resolve(std::string_view path) const {
  auto resolved = services_->path_policy().resolve_allowed_path(
      path, services::PathCheckMode::AllowWithoutRoots);
  if (!resolved) return std::unexpected(protocol::Error(std::move(resolved.error())));
  return resolved->native();
}

}  // namespace zelk::files

/*
 * Turns the paths that file commands receive into text the path policy has accepted, and keeps
 * workspace roots from being deleted or moved. The policy is asked for its current roots on each
 * check, and a refusal comes back as a protocol error.
 */
#include "files/service.h"

#include <filesystem>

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

protocol::Result<std::string> FilesService::resolve_link_itself(std::string_view path) const {
  const std::filesystem::path given{std::string(path)};
  // Only the parent folder is resolved, because resolving the whole path would follow the link and
  // judge its target. For /w/a/link, the folder /w/a is resolved and the name link is put back
  // unchanged.
  auto folder = services::resolve_policy_path(given.parent_path());
  if (!folder) return std::unexpected(protocol::Error(std::move(folder.error())));
  const std::filesystem::path place = *folder / given.filename();
  const auto roots = services_->path_policy().roots();
  if (roots.empty()) return place.native();  // the front end's commands pass without roots
  // One root that holds the place is enough; the refusal is built only after each root has failed.
  for (const auto& root : roots.resolved) {
    if (services::is_under_root(place, root)) return place.native();
  }
  return std::unexpected(protocol::Error(services::path_denied_text(roots, place)));
}

protocol::Result<void> FilesService::refuse_root_removal(const std::string& resolved,
                                                        std::string_view action) const {
  if (services_->path_policy().roots().holds_a_root(resolved)) {
    return std::unexpected(protocol::Error::conflict(
        "cannot " + std::string(action) + " a workspace root or a folder that holds one: " +
        resolved));
  }
  return {};
}

}  // namespace zelk::files

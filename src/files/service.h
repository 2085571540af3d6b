#pragma once
// FilesService: what the file commands work with: the path policy (through the shared host
// services), the core service for the workspaces' project folders, and the watch hub.
#include <memory>
#include <string>
#include <string_view>

#include "files/watch_hub.h"
#include "protocol/error.h"

namespace zelk::services {
class HostServices;
}
namespace zelk::core {
class CoreService;
}

namespace zelk::files {

class FilesService {
 public:
  FilesService(std::shared_ptr<services::HostServices> services,
               std::shared_ptr<core::CoreService> core, WatchClock watch_clock = {});

  // The path the policy resolves `path` to (front-end commands pass with no workspace
  // open), as the text the file operations take; the policy's error otherwise.
  protocol::Result<std::string> resolve(std::string_view path) const;

  // As resolve, for an action on a symbolic link itself: the link's own place (its folder
  // resolved, its name kept) is what the policy judges and what is answered.
  protocol::Result<std::string> resolve_link_itself(std::string_view path) const;

  // Refuses `action` ("delete", "move") on a resolved path that is a workspace root or a
  // folder holding one: a path such as "<root>/d/.." would otherwise take a whole project.
  protocol::Result<void> refuse_root_removal(const std::string& resolved,
                                             std::string_view action) const;

  core::CoreService& core() { return *core_; }
  WatchHub& watch_hub() { return watch_hub_; }

 private:
  std::shared_ptr<services::HostServices> services_;
  std::shared_ptr<core::CoreService> core_;
  WatchHub watch_hub_;
};

}  // namespace zelk::files

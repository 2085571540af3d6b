#pragma once
// The session snapshot commands' state: the core service whose workspaces they save and
// bring back, and where the session file lives.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/service.h"

namespace zelk::services {
class HostServices;
}

namespace zelk::session {

class SessionService {
 public:
  using Folder = std::expected<std::filesystem::path, std::string>;

  // `folder` answers the folder of the session file each time a command runs.
  SessionService(std::shared_ptr<core::CoreService> core, std::function<Folder()> folder)
      : core_(std::move(core)), folder_(std::move(folder)) {}

  core::CoreService& core() { return *core_; }
  Folder data_dir() const { return folder_(); }

 private:
  std::shared_ptr<core::CoreService> core_;
  std::function<Folder()> folder_;
};

// The folder kept with the credential store: the data folder, or the private folder the
// store fell back to. The data folder while no credential store is attached, and its error
// while another host holds it.
SessionService::Folder state_folder(const services::HostServices& services);

}  // namespace zelk::session

#pragma once
// HostServices: the shared low-level services that every subsystem may use — the operation
// registry, the core event bus, the path policy, the store handle, the credential store,
// the data folder and the scheduler. Built once at start-up and shared through a std::shared_ptr;
// subsystems keep their own state in their own service objects and reach these through it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "services/data_folder.h"
#include "services/events.h"
#include "services/operations.h"
#include "services/path_policy.h"

namespace zelk::store {
class PersistenceStore;
}
namespace zelk::runtime {
class Scheduler;
}
namespace zelk::credentials {
class CredentialsService;
}

namespace zelk::services {

class HostServices {
 public:
  // `data_dir` is the host data folder (empty in tests that run without one).
  explicit HostServices(std::filesystem::path data_dir = {});
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  OperationRegistry& operations() { return operations_; }
  EventBus& events() { return events_; }
  PathPolicy& path_policy() { return path_policy_; }
  runtime::Scheduler& scheduler();
  // The data folder, for code that reads or writes there. While another host holds it, the
  // error "data folder in use by <holder>": this host has nothing to write there.
  std::expected<std::filesystem::path, std::string> data_dir() const;
  // Start-up's claim on the data folder (data_folder.h), kept for the life of the host; made
  // before any request runs and never changed after.
  void keep_data_folder_claim(DataFolderClaim claim) { data_folder_claim_ = std::move(claim); }
  // Who holds the data folder when another host does; none when this host holds it or runs
  // without one.
  const std::optional<std::string>& data_folder_holder() const { return data_folder_claim_.holder; }
  // The data folder's name, to tell the user which folder is meant; never a place to write.
  std::string data_folder_name() const;
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }

  // The attached store, or none while the host runs without persistence.
  std::shared_ptr<store::PersistenceStore> store() const;
  // Attached once, after start-up restored what it holds; a second store is ignored.
  void attach_store(std::shared_ptr<store::PersistenceStore> store);

  // The credential store, once start-up has opened it (none before, and in tests that run
  // without one).
  std::shared_ptr<credentials::CredentialsService> credentials() const;
  // Attached once at start-up; a second one is ignored.
  void attach_credentials(std::shared_ptr<credentials::CredentialsService> credentials);

 private:
  std::filesystem::path data_dir_;
  DataFolderClaim data_folder_claim_;
  std::chrono::steady_clock::time_point started_at_;
  OperationRegistry operations_;
  EventBus events_;
  PathPolicy path_policy_;
  mutable std::mutex store_mutex_;
  std::shared_ptr<store::PersistenceStore> store_;
  std::shared_ptr<credentials::CredentialsService> credentials_;
};

}  // namespace zelk::services

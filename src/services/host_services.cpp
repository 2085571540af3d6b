#include "services/host_services.h"

#include "runtime/scheduler.h"

namespace zelk::services {

HostServices::HostServices(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), started_at_(std::chrono::steady_clock::now()) {}

runtime::Scheduler& HostServices::scheduler() {
  return runtime::shared_scheduler();
}

std::shared_ptr<store::PersistenceStore> HostServices::store() const {
  std::lock_guard lock(store_mutex_);
  return store_;
}

void HostServices::attach_store(std::shared_ptr<store::PersistenceStore> store) {
  std::lock_guard lock(store_mutex_);
  if (!store_) store_ = std::move(store);
}

std::shared_ptr<credentials::CredentialsService> HostServices::credentials() const {
  std::lock_guard lock(store_mutex_);
  return credentials_;
}

void HostServices::attach_credentials(
    std::shared_ptr<credentials::CredentialsService> credentials) {
  std::lock_guard lock(store_mutex_);
  if (!credentials_) credentials_ = std::move(credentials);
}

}  // namespace zelk::services

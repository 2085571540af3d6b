/*
 * Hands out the host's shared handles: the store and credentials slots sit behind one mutex and
 * are filled by the first attach, while the scheduler comes from the process-wide instance rather
 * than from this object.
 */
#include "services/host_services.h"

#include "runtime/scheduler.h"
#include "text/utf8.h"

namespace zelk::services {

HostServices::HostServices(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), started_at_(std::chrono::steady_clock::now()) {}

std::expected<std::filesystem::path, std::string> HostServices::data_dir() const {
  // Without a holder an unset folder comes back as an empty path, not as an error.
  if (data_folder_claim_.holder) {
    return std::unexpected("data folder in use by " + *data_folder_claim_.holder);
  }
  return data_dir_;
}

std::string HostServices::data_folder_name() const {
  return text::decode_utf8_lossy(data_dir_.native());
}

runtime::Scheduler& HostServices::scheduler() {
  return runtime::shared_scheduler();
}

std::shared_ptr<store::PersistenceStore> HostServices::store() const {
  std::lock_guard lock(store_mutex_);
  return store_;
}

void HostServices::attach_store(std::shared_ptr<store::PersistenceStore> store) {
  std::lock_guard lock(store_mutex_);
  // The getters copy the shared_ptr under this same mutex, so a caller's copy keeps the store
  // alive.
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

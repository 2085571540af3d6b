#pragma once
// The host's one credential store with the folder it was opened under (the parent of its
// own folder: the data folder, or after a fallback a folder of this process alone, which
// goes with the service).
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "credentials/store.h"
#include "runtime/own_folder.h"

namespace zelk::credentials {

class CredentialsService {
 public:
  CredentialsService(std::unique_ptr<CredentialStore> store, std::filesystem::path state_folder)
      : store_(std::move(store)), state_folder_(std::move(state_folder)) {}
  // In a folder of this process, removed once the service and the store are gone.
  CredentialsService(std::unique_ptr<CredentialStore> store,
                     std::shared_ptr<const runtime::OwnFolder> own_folder)
      : own_folder_(std::move(own_folder)),
        store_(std::move(store)),
        state_folder_(own_folder_->path()) {}

  CredentialStore& store() { return *store_; }
  const std::filesystem::path& state_folder() const { return state_folder_; }

 private:
  std::shared_ptr<const runtime::OwnFolder> own_folder_;  // first made, last gone
  std::unique_ptr<CredentialStore> store_;
  std::filesystem::path state_folder_;
};

inline constexpr std::string_view kCredentialsFolder = "credentials";
inline constexpr std::string_view kFallbackFolder = "zelk-host-creds";

// Opens the store in "credentials" of `data_dir`; when that fails, `on_fallback` hears the
// error text and the store opens in "credentials" of a folder of this process alone,
// "zelk-host-creds-<pid>-XXXXXX" in the private temporary folder, removed when the service
// goes: what a host keeps there is lost when it exits, and no other host shares it. The error
// text when that fails too.
std::expected<std::shared_ptr<CredentialsService>, std::string> open_credentials_service(
    const std::filesystem::path& data_dir,
    const std::function<void(const std::string&)>& on_fallback);

// Start-up cannot go on without a credential store: thrown with the error text when neither
// folder could be used.
class NoCredentialStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelk::credentials

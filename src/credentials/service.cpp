/*
 * Opens the credential store in the data folder, or failing that in a folder of this process, and
 * wraps it in a shared service. Errors become plain text here, ready for the fallback callback or
 * the caller.
 */
#include "credentials/service.h"

#include "runtime/files.h"
#include "runtime/own_folder.h"

namespace zelk::credentials {
namespace {

std::expected<std::shared_ptr<CredentialsService>, std::string> open_in(
    const std::filesystem::path& base) {
  auto store = open_file_credential_backend(base / kCredentialsFolder);
  if (!store) return std::unexpected(store.error().to_string());
  return std::make_shared<CredentialsService>(std::move(*store), base);
}

}  // namespace

std::expected<std::shared_ptr<CredentialsService>, std::string> open_credentials_service(
    const std::filesystem::path& data_dir,
    const std::function<void(const std::string&)>& on_fallback) {
  // What the callback hears when no data folder was given; otherwise the opening error replaces
  // it.
  std::string first_error = "no data folder";
  if (!data_dir.empty()) {
    auto opened = open_in(data_dir);
    if (opened) return opened;
    first_error = std::move(opened.error());
  }
  on_fallback(first_error);
  auto temp = runtime::private_temp_dir();
  if (!temp) return std::unexpected("io error: " + temp.error());
  auto own = runtime::make_own_folder(*temp, kFallbackFolder);
  if (!own) return std::unexpected("io error: " + own.error());
  // The folder handle moves into the service only after the store has opened, and the service then
  // keeps the folder alive.
  auto store = open_file_credential_backend((*own)->path() / kCredentialsFolder);
  if (!store) return std::unexpected(store.error().to_string());
  return std::make_shared<CredentialsService>(std::move(*store), std::move(*own));
}

}  // namespace zelk::credentials

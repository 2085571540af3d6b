#include "credentials/service.h"

#include "runtime/files.h"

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
  std::string first_error = "no data folder";
  if (!data_dir.empty()) {
    auto opened = open_in(data_dir);
    if (opened) return opened;
    first_error = std::move(opened.error());
  }
  on_fallback(first_error);
  auto temp = runtime::private_temp_dir();
  if (!temp) return std::unexpected("io error: " + temp.error());
  auto store = open_file_credential_backend(*temp / kFallbackFolder);
  if (!store) return std::unexpected(store.error().to_string());
  return std::make_shared<CredentialsService>(std::move(*store), *temp);
}

}  // namespace zelk::credentials

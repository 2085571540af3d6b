#pragma once
// The file backend: every secret in `credentials.enc.json` (an object from id to the byte
// values of its sealed form), sealed with the 32-byte key in `credential.key`, both beside
// the store's index. The folder is 0700 and the files 0600; every write goes through a
// unique temporary sibling. No copy of the secrets is kept between operations.
#include <filesystem>
#include <memory>
#include <mutex>

#include "credentials/backend.h"
#include "credentials/sealing.h"

namespace zelk::credentials {

inline constexpr std::string_view kKeyFileName = "credential.key";
inline constexpr std::string_view kSecretsFileName = "credentials.enc.json";

class FileCredentialBackend final : public CredentialBackend {
 public:
  // Makes sure of the folder, then loads the key file or creates it from the operating
  // system's random source. A key file shorter than 32 bytes is refused.
  static Result<std::unique_ptr<FileCredentialBackend>> open(const std::filesystem::path& folder);

  Result<void> put(std::string_view id, std::string_view secret) override;
  Result<std::string> get(std::string_view id) override;
  Result<void> remove(std::string_view id) override;
  Result<std::vector<std::string>> list() override;

 private:
  FileCredentialBackend(std::filesystem::path secrets_path,
                        std::span<const std::uint8_t, kKeySize> key)
      : secrets_path_(std::move(secrets_path)), key_(key) {}

  std::filesystem::path secrets_path_;
  SealingKey key_;
  std::mutex lock_;  // serialises every read-change-write of the secrets file
};

}  // namespace zelk::credentials

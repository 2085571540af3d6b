#pragma once
// The file backend: every secret in `credentials.enc.json` (see secrets_file.h), sealed
// with the 32-byte key in `credential.key`, both beside the store's index. The folder is
// 0700 and the files 0600; every write goes through a unique temporary sibling.
//
// The host is the only process that opens its store, so the sealed entries are read from
// the file once and kept in memory (sealed; a secret is opened only for the get that asks
// for it). Every change still writes the whole file before it answers.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "credentials/backend.h"
#include "credentials/sealing.h"
#include "credentials/secrets_file.h"

namespace zelk::credentials {

inline constexpr std::string_view kKeyFileName = "credential.key";
inline constexpr std::string_view kSecretsFileName = "credentials.enc.json";

class FileCredentialBackend final : public CredentialBackend {
 public:
  // Makes sure of the folder, then loads the key file or creates it from the operating
  // system's random source. A key file shorter than 32 bytes is refused.
  static Result<std::unique_ptr<FileCredentialBackend>> open(const std::filesystem::path& folder);

  Result<SealedEntry> put(std::string_view id, std::string_view secret) override;
  Result<std::string> get(std::string_view id) override;
  Result<SealedEntry> remove(std::string_view id) override;
  Result<void> restore(std::string_view id, const SealedEntry& entry) override;
  Result<std::vector<std::string>> list() override;

 private:
  FileCredentialBackend(std::filesystem::path secrets_path,
                        std::span<const std::uint8_t, kKeySize> key)
      : secrets_path_(std::move(secrets_path)), key_(key) {}

  Result<SecretMap*> entries();  // under lock_; loads the file on first use
  // Under lock_: sets the id's entry and writes the file; on a failed write the entry
  // goes back to what it was. Answers the entry it replaced.
  Result<SealedEntry> change(std::string_view id, SealedEntry entry);

  std::filesystem::path secrets_path_;
  SealingKey key_;
  std::mutex lock_;  // serialises every read and change of the entries and their file
  std::optional<SecretMap> entries_;
};

}  // namespace zelk::credentials

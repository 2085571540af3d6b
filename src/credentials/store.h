#pragma once
// The credential store: the host's secrets under ids the callers choose, so that every other
// record holds only an id. An index of refs (id, kind, label, masked form) lives in memory
// and whole in `credential-meta.json`; the secrets live in the backend.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/backend.h"
#include "credentials/kind.h"

namespace zelk::credentials {

inline constexpr std::string_view kMetaFileName = "credential-meta.json";

struct CredentialRef {
  std::string id;
  CredentialKind kind = CredentialKind::api_key;
  std::string label;
  std::string masked;
  bool operator==(const CredentialRef&) const = default;
};

class CredentialStore {
 public:
  CredentialStore(std::filesystem::path meta_path, std::unique_ptr<CredentialBackend> backend,
                  std::map<std::string, CredentialRef, std::less<>> refs);

  // Refuses an id that is blank or holds '/' or '\' before anything is written.
  Result<CredentialRef> put_credential(std::string_view id, CredentialKind kind,
                                       std::string_view label, std::string_view secret);
  // NotFound unless the index holds the id; then whatever the backend answers.
  Result<std::string> get_credential_secret(std::string_view id);
  Result<void> delete_credential(std::string_view id);
  std::vector<CredentialRef> list_credential_refs() const;

 private:
  Result<void> save_credential_meta();  // under mutex_

  std::filesystem::path meta_path_;
  std::unique_ptr<CredentialBackend> backend_;
  mutable std::mutex mutex_;
  std::map<std::string, CredentialRef, std::less<>> refs_;
};

// Opens the store with the file backend in `folder`, creating what is missing. An index
// file that cannot be read or is no index fails with Io or Serialization.
Result<std::unique_ptr<CredentialStore>> open_file_credential_backend(
    const std::filesystem::path& folder);

// What may be shown of a secret: "****" below 12 characters, else its first 2 characters,
// "..." and its last 4.
std::string mask_secret(std::string_view secret);

}  // namespace zelk::credentials

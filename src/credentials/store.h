#pragma once
// The credential store: the host's secrets under ids the callers choose, so that every other
// record holds only an id. An index of refs (id, kind, label, masked form) lives in memory
// and whole in `credential-meta.json`; the secrets live in the backend.
//
// A change is two writes, ordered so that a kill between them leaves at most a secret that
// no ref lists (which the repair at the next opening removes): a put stores the secret, then
// lists it; a delete unlists the id, then removes the secret. When the second write fails
// the first is undone, so an error answer leaves the store as it was.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/backend.h"
#include "credentials/index_file.h"
#include "credentials/kind.h"

namespace zelk::credentials {

inline constexpr std::string_view kMetaFileName = "credential-meta.json";

// Far above any key, password or token, and low enough that the store's file stays small
// enough to rewrite on every change.
inline constexpr std::size_t kMaxSecretBytes = 64 * 1024;
inline constexpr std::size_t kMaxLabelBytes = 64 * 1024;

class CredentialStore {
 public:
  CredentialStore(std::filesystem::path meta_path, std::unique_ptr<CredentialBackend> backend,
                  RefMap refs);

  // Refuses, before anything is written, an id that is blank or holds '/' or '\', and a
  // secret or label longer than 64 KiB.
  Result<CredentialRef> put_credential(std::string_view id, CredentialKind kind,
                                       std::string_view label, std::string_view secret);
  // NotFound unless the index holds the id; then whatever the backend answers.
  Result<std::string> get_credential_secret(std::string_view id);
  Result<void> delete_credential(std::string_view id);
  std::vector<CredentialRef> list_credential_refs() const;

 private:
  std::filesystem::path meta_path_;
  std::unique_ptr<CredentialBackend> backend_;
  // Held across a whole change, both writes and any undo, over their file I/O: two changes
  // of one id that interleaved could list one secret and store the other. Taken before the
  // backend's own lock, never after it.
  std::mutex changes_;
  mutable std::mutex mutex_;  // guards refs_; held only to read or swap it, never over I/O
  RefMap refs_;
};

// Opens the store with the file backend in `folder`, creating what is missing, and repairs
// an index and secrets file that disagree (repair.h). An index file that cannot be read or
// is no index fails with Io or Serialization.
Result<std::unique_ptr<CredentialStore>> open_file_credential_backend(
    const std::filesystem::path& folder);

// What may be shown of a secret: "****" below 12 characters, else its first 2 characters,
// "..." and its last 4.
std::string mask_secret(std::string_view secret);

}  // namespace zelk::credentials

#include "credentials/file_backend.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>

#include "credentials/files.h"
#include "runtime/files.h"
#include "text/utf8.h"

namespace zelk::credentials {
namespace {

namespace fs = std::filesystem;

// Publishes a new key without ever replacing one: when another process got there first,
// its key is the one to use.
Result<void> create_key_file(const fs::path& path) {
  std::array<std::uint8_t, kKeySize> key{};
  if (auto random = fill_os_random(key); !random) return std::unexpected(random.error());
  auto written = runtime::write_file_exclusive(
      path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
  OPENSSL_cleanse(key.data(), key.size());
  if (!written && written.error() != EEXIST) return std::unexpected(io_errno(written.error()));
  return {};
}

// Sets the id's entry to `entry`: the sealed bytes, or none to remove it.
void set_entry(SecretMap& map, std::string_view id, SealedEntry entry) {
  if (entry) {
    map.insert_or_assign(std::string(id), std::move(*entry));
  } else if (const auto it = map.find(id); it != map.end()) {
    map.erase(it);
  }
}

SealedEntry entry_of(const SecretMap& map, std::string_view id) {
  const auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result<std::unique_ptr<FileCredentialBackend>> FileCredentialBackend::open(const fs::path& folder) {
  if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
  const fs::path key_path = folder / kKeyFileName;
  auto content = read_whole_file(key_path);
  if (!content) return std::unexpected(content.error());
  if (!*content) {
    if (auto created = create_key_file(key_path); !created) {
      return std::unexpected(created.error());
    }
    content = read_whole_file(key_path);
    if (!content) return std::unexpected(content.error());
    if (!*content) return std::unexpected(io_errno(ENOENT));
  }
  std::string& bytes = **content;
  if (bytes.size() < kKeySize) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return std::unexpected(CredentialError::platform_unavailable("credential key file too short"));
  }
  std::array<std::uint8_t, kKeySize> key{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), kKeySize, key.begin());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  std::unique_ptr<FileCredentialBackend> backend(
      new FileCredentialBackend(folder / kSecretsFileName, key));
  OPENSSL_cleanse(key.data(), key.size());
  return backend;
}

Result<SecretMap*> FileCredentialBackend::entries() {
  if (!entries_) {
    // A file that does not read is left as it is and read again next time, so that a
    // repaired file is taken up without a restart.
    auto loaded = load_secret_map(secrets_path_);
    if (!loaded) return std::unexpected(loaded.error());
    entries_ = std::move(*loaded);
  }
  return &*entries_;
}

Result<SealedEntry> FileCredentialBackend::change(std::string_view id, SealedEntry entry) {
  auto map = entries();
  if (!map) return std::unexpected(map.error());
  SealedEntry previous = entry_of(**map, id);
  set_entry(**map, id, std::move(entry));
  if (auto saved = save_secret_map(secrets_path_, **map); !saved) {
    set_entry(**map, id, std::move(previous));
    return std::unexpected(saved.error());
  }
  return previous;
}

Result<SealedEntry> FileCredentialBackend::put(std::string_view id, std::string_view secret) {
  auto sealed = seal(key_, id, secret);
  if (!sealed) return std::unexpected(sealed.error());
  std::lock_guard guard(lock_);
  return change(id, std::move(*sealed));
}

Result<std::string> FileCredentialBackend::get(std::string_view id) {
  std::lock_guard guard(lock_);
  auto map = entries();
  if (!map) return std::unexpected(map.error());
  const auto it = (*map)->find(id);
  if (it == (*map)->end()) return std::unexpected(CredentialError::not_found(std::string(id)));
  auto secret = open_sealed(key_, id, it->second);
  if (!secret) {
    return std::unexpected(
        CredentialError::platform_unavailable("credential could not be decrypted"));
  }
  if (!text::is_valid_utf8(*secret)) {
    OPENSSL_cleanse(secret->data(), secret->size());
    return std::unexpected(CredentialError::platform_unavailable("invalid utf-8 sequence"));
  }
  return std::move(*secret);
}

Result<SealedEntry> FileCredentialBackend::remove(std::string_view id) {
  std::lock_guard guard(lock_);
  return change(id, std::nullopt);
}

Result<void> FileCredentialBackend::restore(std::string_view id, const SealedEntry& entry) {
  std::lock_guard guard(lock_);
  auto map = entries();
  if (!map) return std::unexpected(map.error());
  // Memory follows the undo even when the write fails: the store answers as if the change
  // never happened, and the next write, or the repair at the next start, puts the file right.
  set_entry(**map, id, entry);
  return save_secret_map(secrets_path_, **map);
}

Result<std::vector<std::string>> FileCredentialBackend::list() {
  std::lock_guard guard(lock_);
  auto map = entries();
  if (!map) return std::unexpected(map.error());
  std::vector<std::string> ids;
  ids.reserve((*map)->size());
  for (const auto& [id, sealed] : **map) ids.push_back(id);
  return ids;
}

}  // namespace zelk::credentials

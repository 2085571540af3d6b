/*
 * Keeps an index of refs in memory and on disk in step with a backend that holds the secrets. Put
 * and delete work on a copy of the index, write it out and swap it in only when both writes have
 * succeeded, so readers see the old state until then. Changes queue on one mutex for their whole
 * length, while a second guards just the in-memory index, so a listing does not wait for file
 * writes. Opening repairs the two files before a store exists.
 */
#include "credentials/store.h"

#include <openssl/crypto.h>

#include "credentials/file_backend.h"
#include "credentials/files.h"
#include "credentials/repair.h"
#include "text/utf8.h"

namespace zelk::credentials {
namespace {

namespace fs = std::filesystem;

// Short secrets show nothing: with fewer than 12 characters, six shown would give most away.
constexpr std::size_t kShortestShown = 12;

// Trimming serves the check alone: the id is stored as given, surrounding spaces included.
bool valid_id(std::string_view id) {
  return !text::trim_whitespace(id).empty() && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

std::optional<CredentialError> oversized(std::string_view what, std::string_view value,
                                         std::size_t limit) {
  // The limit itself is allowed: a secret of 65536 bytes passes, one of 65537 is refused.
  if (value.size() <= limit) return std::nullopt;
  return CredentialError::too_large(std::string(what) + " of " + std::to_string(value.size()) +
                                    " bytes is over the limit of " + std::to_string(limit) +
                                    " bytes");
}

}  // namespace

CredentialStore::CredentialStore(fs::path meta_path, std::unique_ptr<CredentialBackend> backend,
                                 RefMap refs)
    : meta_path_(std::move(meta_path)), backend_(std::move(backend)), refs_(std::move(refs)) {}

Result<CredentialRef> CredentialStore::put_credential(std::string_view id, CredentialKind kind,
                                                      std::string_view label,
                                                      std::string_view secret) {
  if (!valid_id(id)) return std::unexpected(CredentialError::invalid_reference(std::string(id)));
  if (auto error = oversized("secret", secret, kMaxSecretBytes)) return std::unexpected(*error);
  if (auto error = oversized("label", label, kMaxLabelBytes)) return std::unexpected(*error);
  CredentialRef ref{std::string(id), kind, std::string(label), mask_secret(secret)};

  std::lock_guard change(changes_);
  // The backend answers with what the id held before, which the undo below needs to put the
  // earlier secret back.
  auto replaced = backend_->put(id, secret);
  if (!replaced) return std::unexpected(replaced.error());
  RefMap next = refs_;  // only this change may alter refs_ now
  next.insert_or_assign(ref.id, ref);
  if (auto saved = save_index(meta_path_, next); !saved) {
    (void)backend_->restore(id, *replaced);
    return std::unexpected(saved.error());
  }
  // Taken only for the swap, after both writes are done, so readers are never held up by the disk.
  std::lock_guard guard(mutex_);
  refs_ = std::move(next);
  return ref;
}

Result<std::string> CredentialStore::get_credential_secret(std::string_view id) {
  {
    std::lock_guard guard(mutex_);
    // Asking the index first keeps a secret that no ref lists from being handed out. The lock ends
    // before the backend is read, so a delete may come in between and the backend's answer then
    // stands.
    if (!refs_.contains(id)) return std::unexpected(CredentialError::not_found(std::string(id)));
  }
  return backend_->get(id);
}

Result<void> CredentialStore::delete_credential(std::string_view id) {
  std::lock_guard change(changes_);
  RefMap next = refs_;
  // An id that is not listed is no error here; the index is still written and the backend still
  // asked to remove it.
  if (const auto it = next.find(id); it != next.end()) next.erase(it);
  if (auto saved = save_index(meta_path_, next); !saved) return std::unexpected(saved.error());
  // refs_ has not been swapped yet, so it still holds the old index that the undo writes back.
  if (auto removed = backend_->remove(id); !removed) {
    (void)save_index(meta_path_, refs_);
    return std::unexpected(removed.error());
  }
  std::lock_guard guard(mutex_);
  refs_ = std::move(next);
  return {};
}

std::vector<CredentialRef> CredentialStore::list_credential_refs() const {
  std::lock_guard guard(mutex_);
  std::vector<CredentialRef> out;
  out.reserve(refs_.size());
  for (const auto& [id, ref] : refs_) out.push_back(ref);
  return out;
}

Result<std::unique_ptr<CredentialStore>> open_file_credential_backend(const fs::path& folder) {
  // The library's one-time set-up (configuration load) keeps state on the thread that runs
  // it; done here, at start-up on the main thread, rather than in the first request task
  // that seals a secret, whose pool thread may still be parked when the process exits.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
  auto backend = FileCredentialBackend::open(folder);
  if (!backend) return std::unexpected(backend.error());
  const fs::path meta_path = folder / kMetaFileName;
  auto refs = load_index(meta_path);
  if (!refs) return std::unexpected(refs.error());
  // Runs before the store is built, so the store starts from the corrected refs and nothing else
  // can change them meanwhile.
  repair_at_open(**backend, *refs, meta_path);
  return std::make_unique<CredentialStore>(meta_path, std::move(*backend), std::move(*refs));
}

std::string mask_secret(std::string_view secret) {
  // Counts code points, not bytes, so no multi-byte character is cut in half. With 12 characters,
  // "abcdefghijkl" shows as "ab...ijkl"; with 11 it shows as "****".
  const std::u32string chars = text::to_code_points(secret);
  if (chars.size() < kShortestShown) return "****";
  std::string out;
  for (std::size_t i = 0; i < 2; ++i) text::append_utf8(out, chars[i]);
  out += "...";
  for (std::size_t i = chars.size() - 4; i < chars.size(); ++i) text::append_utf8(out, chars[i]);
  return out;
}

}  // namespace zelk::credentials

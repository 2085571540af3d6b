#include "credentials/store.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "credentials/file_backend.h"
#include "credentials/files.h"
#include "json/record_reader.h"
#include "json/text_parser.h"
#include "json/value_errors.h"
#include "text/utf8.h"

namespace zelk::credentials {
namespace {

namespace fs = std::filesystem;
using RefMap = std::map<std::string, CredentialRef, std::less<>>;

// Short secrets show nothing: with fewer than 12 characters, six shown would give most away.
constexpr std::size_t kShortestShown = 12;

bool valid_id(std::string_view id) {
  return !text::trim_whitespace(id).empty() && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos;
}

std::optional<std::string> read_ref(const nlohmann::json& value, CredentialRef& out) {
  json::RecordReader r(value, "struct CredentialRef", {"id", "kind", "label", "masked"});
  r.text("id", out.id);
  r.custom("kind", [&out](const nlohmann::json& v) -> std::optional<std::string> {
    constexpr std::string_view kVariants[] = {"api_key", "ssh_password", "ssh_passphrase",
                                              "generic"};
    if (!v.is_string()) return json::invalid_type(v, "a string");
    const auto kind = kind_from_json_text(v.get_ref<const std::string&>());
    if (!kind) return json::unknown_variant(v.get_ref<const std::string&>(), kVariants);
    out.kind = *kind;
    return std::nullopt;
  });
  r.text("label", out.label);
  r.text("masked", out.masked);
  return r.finish();
}

Result<RefMap> load_index(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return RefMap();
  auto value = json::parse_text(**text);
  if (!value) return std::unexpected(CredentialError::serialization(value.error().to_string()));
  if (!value->is_object()) {
    return std::unexpected(CredentialError::serialization(json::invalid_type(*value, "a map")));
  }
  RefMap refs;
  for (const auto& [id, entry] : value->items()) {
    CredentialRef ref;
    if (auto error = read_ref(entry, ref)) {
      return std::unexpected(CredentialError::serialization(std::move(*error)));
    }
    refs.emplace(id, std::move(ref));
  }
  return refs;
}

nlohmann::json ref_json(const CredentialRef& ref) {
  nlohmann::ordered_json out;
  out["id"] = ref.id;
  out["kind"] = kind_json_text(ref.kind);
  out["label"] = ref.label;
  out["masked"] = ref.masked;
  return out;
}

}  // namespace

CredentialStore::CredentialStore(fs::path meta_path, std::unique_ptr<CredentialBackend> backend,
                                 RefMap refs)
    : meta_path_(std::move(meta_path)), backend_(std::move(backend)), refs_(std::move(refs)) {}

Result<CredentialRef> CredentialStore::put_credential(std::string_view id, CredentialKind kind,
                                                      std::string_view label,
                                                      std::string_view secret) {
  if (!valid_id(id)) return std::unexpected(CredentialError::invalid_reference(std::string(id)));
  if (auto stored = backend_->put(id, secret); !stored) return std::unexpected(stored.error());
  CredentialRef ref{std::string(id), kind, std::string(label), mask_secret(secret)};
  std::lock_guard guard(mutex_);
  refs_.insert_or_assign(std::string(id), ref);
  if (auto saved = save_credential_meta(); !saved) return std::unexpected(saved.error());
  return ref;
}

Result<std::string> CredentialStore::get_credential_secret(std::string_view id) {
  {
    std::lock_guard guard(mutex_);
    if (!refs_.contains(id)) return std::unexpected(CredentialError::not_found(std::string(id)));
  }
  return backend_->get(id);
}

Result<void> CredentialStore::delete_credential(std::string_view id) {
  if (auto removed = backend_->remove(id); !removed) return std::unexpected(removed.error());
  std::lock_guard guard(mutex_);
  if (const auto it = refs_.find(id); it != refs_.end()) refs_.erase(it);
  return save_credential_meta();
}

std::vector<CredentialRef> CredentialStore::list_credential_refs() const {
  std::lock_guard guard(mutex_);
  std::vector<CredentialRef> out;
  out.reserve(refs_.size());
  for (const auto& [id, ref] : refs_) out.push_back(ref);
  return out;
}

Result<void> CredentialStore::save_credential_meta() {
  nlohmann::ordered_json index = nlohmann::ordered_json::object();
  for (const auto& [id, ref] : refs_) index[id] = ref_json(ref);
  std::string text;
  try {
    text = index.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CredentialError::serialization(e.what()));
  }
  return write_private_file(meta_path_, text);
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
  return std::make_unique<CredentialStore>(meta_path, std::move(*backend), std::move(*refs));
}

std::string mask_secret(std::string_view secret) {
  const std::u32string chars = text::to_code_points(secret);
  if (chars.size() < kShortestShown) return "****";
  std::string out;
  for (std::size_t i = 0; i < 2; ++i) text::append_utf8(out, chars[i]);
  out += "...";
  for (std::size_t i = chars.size() - 4; i < chars.size(); ++i) text::append_utf8(out, chars[i]);
  return out;
}

}  // namespace zelk::credentials

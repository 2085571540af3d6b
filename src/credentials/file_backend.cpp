#include "credentials/file_backend.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "credentials/files.h"
#include "json/text_parser.h"
#include "json/value_errors.h"
#include "text/utf8.h"

namespace zelk::credentials {
namespace {

namespace fs = std::filesystem;
using SecretMap = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

// Publishes a new key without ever replacing one: written to a unique sibling, then linked
// into place. When another process got there first, its key is the one to use.
Result<void> create_key_file(const fs::path& path) {
  std::array<std::uint8_t, kKeySize> key{};
  if (auto random = fill_os_random(key); !random) return std::unexpected(random.error());
  std::string temp = (path.parent_path() / ".credential.key.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(io_errno(errno));
  int err = 0;
  std::size_t done = 0;
  while (err == 0 && done < key.size()) {
    const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (err == 0 && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) err = errno;
  ::close(fd);
  OPENSSL_cleanse(key.data(), key.size());
  if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(temp.c_str());
  if (err != 0) return std::unexpected(io_errno(err));
  return {};
}

std::optional<std::string> read_byte(const nlohmann::json& v, std::uint8_t& out) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) {
    out = static_cast<std::uint8_t>(v.get<std::uint64_t>());
    return std::nullopt;
  }
  if (v.is_number_integer()) return json::invalid_value(v, "u8");
  return json::invalid_type(v, "u8");
}

Result<SecretMap> load_secret_map(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return SecretMap();
  auto value = json::parse_text(**text);
  if (!value) return std::unexpected(CredentialError::serialization(value.error().to_string()));
  if (!value->is_object()) {
    return std::unexpected(CredentialError::serialization(json::invalid_type(*value, "a map")));
  }
  SecretMap map;
  for (const auto& [id, entry] : value->items()) {
    if (!entry.is_array()) {
      return std::unexpected(
          CredentialError::serialization(json::invalid_type(entry, "a sequence")));
    }
    std::vector<std::uint8_t> sealed;
    sealed.reserve(entry.size());
    for (const auto& element : entry) {
      std::uint8_t byte = 0;
      if (auto error = read_byte(element, byte)) {
        return std::unexpected(CredentialError::serialization(std::move(*error)));
      }
      sealed.push_back(byte);
    }
    map.emplace(id, std::move(sealed));
  }
  return map;
}

Result<void> save_secret_map(const fs::path& path, const SecretMap& map) {
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [id, sealed] : map) value[id] = sealed;
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CredentialError::serialization(e.what()));
  }
  return write_private_file(path, text);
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

Result<void> FileCredentialBackend::put(std::string_view id, std::string_view secret) {
  std::lock_guard guard(lock_);
  auto map = load_secret_map(secrets_path_);
  if (!map) return std::unexpected(map.error());
  auto sealed = seal(key_, id, secret);
  if (!sealed) return std::unexpected(sealed.error());
  (*map)[std::string(id)] = std::move(*sealed);
  return save_secret_map(secrets_path_, *map);
}

Result<std::string> FileCredentialBackend::get(std::string_view id) {
  std::lock_guard guard(lock_);
  auto map = load_secret_map(secrets_path_);
  if (!map) return std::unexpected(map.error());
  const auto it = map->find(id);
  if (it == map->end()) return std::unexpected(CredentialError::not_found(std::string(id)));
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

Result<void> FileCredentialBackend::remove(std::string_view id) {
  std::lock_guard guard(lock_);
  auto map = load_secret_map(secrets_path_);
  if (!map) return std::unexpected(map.error());
  if (const auto it = map->find(id); it != map->end()) map->erase(it);
  return save_secret_map(secrets_path_, *map);
}

Result<std::vector<std::string>> FileCredentialBackend::list() {
  std::lock_guard guard(lock_);
  auto map = load_secret_map(secrets_path_);
  if (!map) return std::unexpected(map.error());
  std::vector<std::string> ids;
  ids.reserve(map->size());
  for (const auto& [id, sealed] : *map) ids.push_back(id);
  return ids;
}

}  // namespace zelk::credentials

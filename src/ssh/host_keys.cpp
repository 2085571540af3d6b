#include "ssh/host_keys.h"

#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "runtime/files.h"
#include "ssh/known_hosts_file.h"
#include "ssh/paths.h"
#include "text/base64.h"

namespace zelk::ssh {
namespace {

struct KnownHostsDeleter {
  void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
};
using KnownHosts = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

// Two connects that trust new keys at once must not lose one of the lines.
std::mutex known_hosts_writes;

struct OfferedKey {
  std::string_view blob;
  int key_bit = LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  const char* name = nullptr;  // as known_hosts writes the type
};

OfferedKey offered_key(LIBSSH2_SESSION* session) {
  std::size_t length = 0;
  int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  OfferedKey offered;
  if (key) offered.blob = std::string_view(key, length);
  switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
      offered = {offered.blob, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa"};
      break;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
      offered = {offered.blob, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss"};
      break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
      offered = {offered.blob, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"};
      break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
      offered = {offered.blob, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"};
      break;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
      offered = {offered.blob, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"};
      break;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
      offered = {offered.blob, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"};
      break;
    default:
      break;
  }
  return offered;
}

// The name known_hosts lists a server under: the host for port 22, "[host]:port" otherwise.
std::string known_hosts_name(const SshConnectConfig& config) {
  if (config.port == 22) return config.host;
  return fmt::format("[{}]:{}", config.host, config.port);
}

// A hashed name, "|1|<salt>|<hash>", holds a SHA-1 salt and HMAC of 20 bytes each, as OpenSSH
// requires. libssh2 keeps an entry of other lengths and, checking a host against it, leaks
// the HMAC context it made for it; such an entry can match no host anyway.
bool well_formed_hashed_name(std::string_view hosts) {
  if (!hosts.starts_with("|1|")) return true;
  const std::string_view names = hosts.substr(3);
  const std::size_t bar = names.find('|');
  if (bar == std::string_view::npos) return false;
  constexpr std::size_t kSha1Bytes = 20;
  const auto salt = text::base64_decode(names.substr(0, bar));
  const auto hash = text::base64_decode(names.substr(bar + 1));
  return salt && hash && salt->size() == kSha1Bytes && hash->size() == kSha1Bytes;
}

// The lines that trust a key, each as libssh2 reads it; a line it does not understand (a key
// type it lacks) is skipped instead of ending the read as libssh2's own file reader would.
// Marked lines are not for libssh2: it reads no markers.
KnownHosts load_known_hosts_file(LIBSSH2_SESSION* session,
                                 const std::vector<KnownHostsLine>& lines) {
  KnownHosts hosts(libssh2_knownhost_init(session));
  if (!hosts) return hosts;
  for (const auto& read : lines) {
    if (read.marker != KnownHostsMarker::none || !well_formed_hashed_name(read.hosts)) continue;
    // A copy of its own: libssh2 reads the key up to the end of the C string, past the line.
    const std::string line(read.entry);
    libssh2_knownhost_readline(hosts.get(), line.c_str(), line.size(),
                               LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  }
  return hosts;
}

int check_as(LIBSSH2_KNOWNHOSTS* hosts, const std::string& name, std::string_view blob,
             int key_bit) {
  // Port -1: the name already carries the port, as OpenSSH writes it.
  return libssh2_knownhost_checkp(
      hosts, name.c_str(), -1, blob.data(), blob.size(),
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bit, nullptr);
}

}  // namespace

std::string known_hosts_line(std::string_view name, std::string_view key_name,
                             std::string_view key_blob) {
  return fmt::format("{} {} {}\n", name, key_name, text::base64_encode(key_blob));
}

std::optional<int> known_hosts_verdict(LIBSSH2_SESSION* session, std::string_view content,
                                       const std::string& name, std::string_view key_blob,
                                       int key_bit) {
  KnownHosts hosts = load_known_hosts_file(session, read_known_hosts_lines(content));
  if (!hosts) return std::nullopt;
  int verdict = check_as(hosts.get(), name, key_blob, key_bit);
  // libssh2 passes over entries of another key type; any key listed for the host that is
  // not the offered one is a mismatch all the same.
  if (verdict == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND)
    verdict = check_as(hosts.get(), name, key_blob, 0);
  return verdict;
}

namespace {

SshResult<void> append_known_host(const std::string& name, const OfferedKey& key) {
  const auto path = known_hosts_path();
  std::lock_guard lock(known_hosts_writes);
  if (auto made = runtime::create_private_dirs(path.parent_path()); !made) {
    return std::unexpected(SshError::io_text(made.error()));
  }
  std::string content;
  if (is_regular_file_at(path)) {
    auto read = read_ssh_file(path);
    if (!read) return std::unexpected(SshError::io_text(read.error()));
    content = std::move(*read);
    if (!content.empty() && content.back() != '\n') content += '\n';
  }
  content += known_hosts_line(name, key.name, key.blob);
  if (auto written = runtime::write_file_atomic(path, content, 0600); !written) {
    return std::unexpected(SshError::io_text(written.error()));
  }
  return {};
}

}  // namespace

std::string host_key_fingerprint(LIBSSH2_SESSION* session) {
  const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!hash) return "SHA256:";
  std::string encoded = text::base64_encode(std::string_view(hash, 32));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return "SHA256:" + encoded;
}

SshResult<void> check_host_key(LIBSSH2_SESSION* session, const SshConnectConfig& config) {
  const OfferedKey key = offered_key(session);
  const std::string fingerprint = host_key_fingerprint(session);
  const std::string where = fmt::format("{} port {} {}", config.host, config.port, fingerprint);
  if (key.blob.empty() || key.name == nullptr) {
    return std::unexpected(SshError::connection("host key not known: " + where));
  }

  std::string content;
  if (const auto path = known_hosts_path(); is_regular_file_at(path)) {
    auto read = read_ssh_file(path);
    if (!read) return std::unexpected(SshError::io_text(read.error()));
    content = std::move(*read);
  }
  const auto revoked = revoked_keys(read_known_hosts_lines(content));
  if (std::ranges::find(revoked, key.blob) != revoked.end()) {
    return std::unexpected(SshError::connection("host key revoked: " + where));
  }
  const std::string name = known_hosts_name(config);
  const auto verdict = known_hosts_verdict(session, content, name, key.blob, key.key_bit);
  if (!verdict) return std::unexpected(SshError::internal("known hosts unavailable"));

  switch (*verdict) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
      return {};
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
      return std::unexpected(SshError::connection("host key mismatch: " + where));
    default:
      break;
  }
  if (config.trust_host_key != fingerprint) {
    return std::unexpected(SshError::connection("host key not known: " + where));
  }
  return append_known_host(name, key);
}

}  // namespace zelk::ssh

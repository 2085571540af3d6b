#pragma once
// The known_hosts lookup the front end shows (which lines name a host, with a short digest
// of each key) and the report of where the SSH client's files and agent socket are. The
// lookup is informational; connects check host keys with libssh2 (host_keys.h). Both read
// the file through known_hosts_file.h, so a key a connect refuses as revoked is never
// reported as known.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.h"
#include "ssh/error.h"

namespace zelk::ssh {

struct KnownHostEntry {
  std::string hosts;  // the host field as written
  std::string key_type;
  std::string key_fingerprint;  // "fnv:" and 16 hex digits of the key text's FNV-1a hash
};

struct KnownHostCheck {
  std::string host;
  bool known = false;                     // matches is not empty
  std::vector<KnownHostEntry> matches{};  // lines that trust a key for the host
  // Lines naming the host whose key is revoked: "@revoked" lines, and lines listing a key
  // that a "@revoked" line lists for whichever hosts. A connect refuses these keys.
  std::vector<KnownHostEntry> revoked{};
  std::string known_hosts_path{};
};

// Every line with a host field and a key type, markers dropped. Never fails: malformed
// lines are skipped.
std::vector<KnownHostEntry> parse_known_hosts(std::string_view text);
// An empty list when the file is missing.
SshResult<std::vector<KnownHostEntry>> load_known_hosts();
SshResult<KnownHostCheck> lookup_known_host(std::string_view host);

nlohmann::json known_host_check_json(const KnownHostCheck& check);

// The commands: `ssh_known_hosts_lookup` (argument `host`) and `ssh_authority_paths`.
protocol::Result<nlohmann::json> ssh_known_hosts_lookup(const nlohmann::json& args);
nlohmann::json ssh_authority_paths();

}  // namespace zelk::ssh

#pragma once
// The known_hosts lookup the front end shows (which lines name a host, with a short digest
// of each key) and the report of where the SSH client's files and agent socket are. The
// lookup is informational; connects check host keys with libssh2 (host_keys.h).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error.h"
#include "ssh/error.h"

namespace zelk::ssh {

struct KnownHostEntry {
  std::string hosts;            // the host field as written
  std::string key_type;
  std::string key_fingerprint;  // "fnv:" and 16 hex digits of the key text's FNV-1a hash
};

struct KnownHostCheck {
  std::string host;
  bool known = false;
  std::vector<KnownHostEntry> matches{};
  std::string known_hosts_path{};
};

// Never fails: malformed lines are skipped.
std::vector<KnownHostEntry> parse_known_hosts(std::string_view text);
// An empty list when the file is missing.
SshResult<std::vector<KnownHostEntry>> load_known_hosts();
SshResult<KnownHostCheck> lookup_known_host(std::string_view host);

nlohmann::json known_host_check_json(const KnownHostCheck& check);

// The commands: `ssh_known_hosts_lookup` (argument `host`) and `ssh_authority_paths`.
protocol::Result<nlohmann::json> ssh_known_hosts_lookup(const nlohmann::json& args);
nlohmann::json ssh_authority_paths();

}  // namespace zelk::ssh

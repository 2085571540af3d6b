/*
 * Answers which known_hosts lines name a host and where the SSH files and agent socket are, as
 * structs and as JSON. A lookup reads the whole file, collects the revoked keys first, then
 * compares the wanted host with each comma-separated name of each line that is not hashed. A hit
 * goes to the revoked or the matching list, and only the latter makes the host known. A missing
 * file counts as an empty one, while a failed read is returned as an error.
 */
#include "ssh/known_hosts.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "ssh/known_hosts_file.h"
#include "ssh/paths.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace zelk::ssh {
namespace {

// FNV-1a over 64 bits: XOR comes before the multiplication, which wraps modulo 2^64. It digests
// the key's base64 text, not the decoded key, so it cannot be compared with a SHA256 fingerprint.
// Empty text gives the start value, "fnv:cbf29ce484222325".
std::string fnv_fingerprint(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("fnv:{:016x}", hash);
}

// `host` must already be in lower case, since only the item is lowered here. The item
// "[Example.com]:2222" matches both "example.com", whatever the port, and the full
// "[example.com]:2222".
bool known_host_item_matches(std::string_view item, const std::string& host) {
  const std::string lowered = text::ascii_lower(text::trim_whitespace(item));
  std::string_view bare = lowered;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  if (auto close = bare.find(']'); close != std::string_view::npos) bare = bare.substr(0, close);
  return bare == host || lowered == host;
}

// The entry owns copies of its strings, so it can outlive the text the line was read from.
KnownHostEntry known_host_entry(const KnownHostsLine& line) {
  return {std::string(line.hosts), std::string(line.key_type), fnv_fingerprint(line.key_text)};
}

// The text of the known_hosts file; empty when there is none.
SshResult<std::string> known_hosts_text() {
  const auto path = known_hosts_path();
  std::error_code ec;
  // A path whose existence cannot be determined is treated like a missing file; the error_code
  // overload reports that without throwing.
  if (!std::filesystem::exists(path, ec) || ec) return std::string();
  auto content = read_ssh_file(path);
  if (!content) return std::unexpected(SshError::io_text(content.error()));
  return std::move(*content);
}

nlohmann::json entries_json(const std::vector<KnownHostEntry>& entries) {
  // Starts as an explicit array so that an empty list is written as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries) {
    out.push_back(
        {{"hosts", e.hosts}, {"key_type", e.key_type}, {"key_fingerprint", e.key_fingerprint}});
  }
  return out;
}

}  // namespace

std::vector<KnownHostEntry> parse_known_hosts(std::string_view text) {
  std::vector<KnownHostEntry> entries;
  for (const auto& line : read_known_hosts_lines(text)) entries.push_back(known_host_entry(line));
  return entries;
}

SshResult<std::vector<KnownHostEntry>> load_known_hosts() {
  auto text = known_hosts_text();
  if (!text) return std::unexpected(text.error());
  return parse_known_hosts(*text);
}

SshResult<KnownHostCheck> lookup_known_host(std::string_view host) {
  auto text = known_hosts_text();
  if (!text) return std::unexpected(text.error());
  const auto lines = read_known_hosts_lines(*text);
  // Gathered from the whole file before any line is sorted, so a key listed above its "@revoked"
  // line is caught too.
  const auto revoked = revoked_keys(lines);
  // Revoked wherever a "@revoked" line lists the key, as a connect refuses it.
  const auto is_revoked = [&](const KnownHostsLine& line) {
    if (line.marker == KnownHostsMarker::revoked) return true;
    // Compares decoded bytes, as the list holds them. Key text that does not decode counts as
    // revoked only through the line's own marker.
    const auto key = text::base64_decode(line.key_text);
    return key && std::ranges::find(revoked, *key) != revoked.end();
  };
  const std::string wanted = text::ascii_lower(host);
  KnownHostCheck check{.host = std::string(host), .known_hosts_path = known_hosts_path().string()};
  for (const auto& line : lines) {
    // Hashed names cannot be matched by a plain comparison.
    if (line.hosts.starts_with("|1|")) continue;
    // An entry that names the host twice is listed twice.
    std::size_t start = 0;
    // For "a,b" the starts are 0 and 2, then 4, which is past the size of 3 and ends the loop.
    // Stepping past the comma even after the last name is what guarantees the end.
    while (start <= line.hosts.size()) {
      std::size_t comma = line.hosts.find(',', start);
      if (comma == std::string_view::npos) comma = line.hosts.size();
      if (known_host_item_matches(line.hosts.substr(start, comma - start), wanted)) {
        (is_revoked(line) ? check.revoked : check.matches).push_back(known_host_entry(line));
      }
      start = comma + 1;
    }
  }
  // A host found only on revoked lines therefore reports known as false with a filled revoked
  // list.
  check.known = !check.matches.empty();
  return check;
}

nlohmann::json known_host_check_json(const KnownHostCheck& check) {
  return {{"host", check.host},
          {"known", check.known},
          {"matches", entries_json(check.matches)},
          {"revoked", entries_json(check.revoked)},
          {"known_hosts_path", check.known_hosts_path}};
}

protocol::Result<nlohmann::json> ssh_known_hosts_lookup(const nlohmann::json& args) {
  auto host = json::arg_string_any(args, {"host"});
  if (!host) return std::unexpected(protocol::Error::invalid_argument("host required"));
  auto check = lookup_known_host(text::trim_whitespace(*host));
  // The file error's kind survives only as the prefix in this text.
  if (!check) return std::unexpected(protocol::Error(check.error().to_string()));
  return known_host_check_json(*check);
}

nlohmann::json ssh_authority_paths() {
  const auto config = ssh_config_path();
  const auto known = known_hosts_path();
  // Null when the variable is unset, which must become a JSON null below because a string cannot
  // be built from a null pointer.
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  return {{"config", config.string()},
          {"config_exists", is_regular_file_at(config)},
          {"known_hosts", known.string()},
          {"known_hosts_exists", is_regular_file_at(known)},
          {"ssh_auth_sock", agent ? nlohmann::json(agent) : nlohmann::json()},
          {"platform", "linux"}};
}

}  // namespace zelk::ssh

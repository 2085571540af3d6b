#include "ssh/known_hosts.h"

#include <fmt/core.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "ssh/paths.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::ssh {
namespace {

std::string fnv_fingerprint(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("fnv:{:016x}", hash);
}

std::vector<std::string_view> split_known_hosts_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool known_host_item_matches(std::string_view item, const std::string& host) {
  const std::string lowered = text::ascii_lower(text::trim_whitespace(item));
  std::string_view bare = lowered;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  if (auto close = bare.find(']'); close != std::string_view::npos) bare = bare.substr(0, close);
  return bare == host || lowered == host;
}

}  // namespace

std::vector<KnownHostEntry> parse_known_hosts(std::string_view text) {
  std::vector<KnownHostEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trim_whitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("@cert-authority ")) {
      line.remove_prefix(16);
    } else if (line.starts_with("@revoked ")) {
      line.remove_prefix(9);
    }
    auto words = split_known_hosts_words(line);
    if (words.size() < 2) continue;
    entries.push_back({std::string(words[0]), std::string(words[1]),
                       fnv_fingerprint(words.size() > 2 ? words[2] : std::string_view())});
  }
  return entries;
}

SshResult<std::vector<KnownHostEntry>> load_known_hosts() {
  const auto path = known_hosts_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::vector<KnownHostEntry>{};
  auto content = read_ssh_file(path);
  if (!content) return std::unexpected(SshError::io_text(content.error()));
  return parse_known_hosts(*content);
}

SshResult<KnownHostCheck> lookup_known_host(std::string_view host) {
  auto entries = load_known_hosts();
  if (!entries) return std::unexpected(entries.error());
  const std::string wanted = text::ascii_lower(host);
  KnownHostCheck check{.host = std::string(host), .known_hosts_path = known_hosts_path().string()};
  for (const auto& entry : *entries) {
    // Hashed names cannot be matched by a plain comparison.
    if (entry.hosts.starts_with("|1|")) continue;
    std::size_t start = 0;
    while (start <= entry.hosts.size()) {
      std::size_t comma = entry.hosts.find(',', start);
      if (comma == std::string::npos) comma = entry.hosts.size();
      if (known_host_item_matches(std::string_view(entry.hosts).substr(start, comma - start), wanted)) {
        check.matches.push_back(entry);
      }
      start = comma + 1;
    }
  }
  check.known = !check.matches.empty();
  return check;
}

nlohmann::json known_host_check_json(const KnownHostCheck& check) {
  nlohmann::json matches = nlohmann::json::array();
  for (const auto& m : check.matches) {
    matches.push_back(
        {{"hosts", m.hosts}, {"key_type", m.key_type}, {"key_fingerprint", m.key_fingerprint}});
  }
  return {{"host", check.host},
          {"known", check.known},
          {"matches", std::move(matches)},
          {"known_hosts_path", check.known_hosts_path}};
}

protocol::Result<nlohmann::json> ssh_known_hosts_lookup(const nlohmann::json& args) {
  auto host = json::arg_string_any(args, {"host"});
  if (!host) return std::unexpected(protocol::Error::invalid_argument("host required"));
  auto check = lookup_known_host(text::trim_whitespace(*host));
  if (!check) return std::unexpected(protocol::Error(check.error().to_string()));
  return known_host_check_json(*check);
}

nlohmann::json ssh_authority_paths() {
  const auto config = ssh_config_path();
  const auto known = known_hosts_path();
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  return {{"config", config.string()},
          {"config_exists", is_regular_file_at(config)},
          {"known_hosts", known.string()},
          {"known_hosts_exists", is_regular_file_at(known)},
          {"ssh_auth_sock", agent ? nlohmann::json(agent) : nlohmann::json()},
          {"platform", "linux"}};
}

}  // namespace zelk::ssh

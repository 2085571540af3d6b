/*
 * Picks host aliases for the prompt out of parsed SSH configuration blocks. A missing home or a
 * failed read gives an empty list, so callers cannot tell these from a configuration without
 * usable hosts.
 */
#include "prompt/ssh_hosts.h"

#include <algorithm>

#include "ssh/paths.h"

namespace zelk::prompt {

namespace {

constexpr std::size_t kMaxHosts = 24;

}  // namespace

std::vector<std::string> ssh_config_aliases(const std::vector<ssh::SshConfigHost>& blocks) {
  std::vector<std::string> aliases;
  for (const auto& block : blocks) {
    // The limit counts aliases kept, so skipped wildcard blocks do not use it up.
    if (aliases.size() == kMaxHosts) break;
    const bool pattern = std::ranges::any_of(block.patterns, [](const std::string& p) {
      return p.find_first_of("*?") != std::string::npos;
    });
    if (!pattern && !block.patterns.empty()) aliases.push_back(block.patterns.front());
  }
  return aliases;
}

std::vector<std::string> read_ssh_config_hosts() {
  if (!ssh::ssh_home_from_env()) return {};
  auto blocks = ssh::parse_ssh_config_file(ssh::ssh_config_path());
  if (!blocks) return {};
  return ssh_config_aliases(*blocks);
}

}  // namespace zelk::prompt

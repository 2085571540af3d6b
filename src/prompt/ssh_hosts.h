#pragma once
// Host aliases from the user's SSH client configuration, for prompt context.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::prompt {

// One configuration line to its host alias: a "Host " line (keyword in any case) without
// wildcards gives its first alias.
std::optional<std::string> parse_ssh_config_hosts(std::string_view line);

// The first 24 aliases of ~/.ssh/config (HOME, else USERPROFILE), in file order; none when
// the file is missing, unreadable, not a regular file or not UTF-8.
std::vector<std::string> read_ssh_config_hosts();

}  // namespace zelk::prompt

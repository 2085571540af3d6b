#pragma once
// Host aliases from the user's SSH client configuration, for prompt context, read by the one
// reader of that file (ssh/config_reader.h), so the prompt names the hosts that
// `ssh_parse_config` shows.
#include <string>
#include <vector>

#include "ssh/config_reader.h"

namespace zelk::prompt {

// The first pattern of each block that has no wildcard ("*" or "?") among its patterns, in
// block order, at most 24.
std::vector<std::string> ssh_config_aliases(const std::vector<ssh::SshConfigHost>& blocks);

// The aliases of ~/.ssh/config (HOME, else USERPROFILE) and the files it includes; none when
// neither is set, or the file is missing, unreadable, not a regular file, not UTF-8 or
// refused by the reader.
std::vector<std::string> read_ssh_config_hosts();

}  // namespace zelk::prompt

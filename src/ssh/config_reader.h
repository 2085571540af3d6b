#pragma once
// The user's OpenSSH client configuration as host blocks: the few keywords the front end
// shows (Host, HostName, User, IdentityFile, ProxyCommand, ProxyJump, Port), with Include
// files followed up to a fixed depth. Informational only: connects take their host, port,
// user and key from the request.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/error.h"

namespace zelk::ssh {

struct SshConfigHost {
  std::vector<std::string> patterns;
  std::optional<std::string> hostname{};
  std::optional<std::string> user{};
  std::optional<std::filesystem::path> identity_file{};
  std::optional<std::string> proxy_command{};
  std::optional<std::string> proxy_jump{};
  std::optional<std::uint16_t> port{};
};

inline constexpr int kMaxIncludeDepth = 8;
// At most this many include files are read for one configuration, however they nest.
inline constexpr int kMaxIncludeFiles = 64;

// The blocks of `text` in order, then those of its include files in include order. A
// failure in an included file drops that file's blocks and is not reported; include files
// past the depth or the count limit are not read.
SshResult<std::vector<SshConfigHost>> parse_ssh_config(
    std::string_view text, const std::optional<std::filesystem::path>& source, int depth);
SshResult<std::vector<SshConfigHost>> parse_ssh_config_text(std::string_view text);
// "read <path>: <system text>" when the file cannot be read, "read <path>: stream did not
// contain valid UTF-8" when it holds other bytes.
SshResult<std::vector<SshConfigHost>> parse_ssh_config_file(const std::filesystem::path& path);

// "~/x" becomes <home>/x and "%USERPROFILE%" the home folder; anything else is unchanged.
std::string expand_ssh_tokens(std::string_view value);

// host (patterns joined by ", "), hostname, port (22 when absent), user, identity_file.
nlohmann::json config_host_json(const SshConfigHost& host);

// The `ssh_parse_config` command: `path` names a file, or is configuration text itself.
SshResult<nlohmann::json> ssh_parse_config(const nlohmann::json& args);

}  // namespace zelk::ssh

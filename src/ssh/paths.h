#pragma once
// Where the user's SSH client files are: the ".ssh" folder of the home folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::ssh {

// HOME, else USERPROFILE; none when neither is set.
std::optional<std::string> ssh_home_from_env();
// ssh_home_from_env, else "." (the current folder).
std::filesystem::path ssh_home_dir();
// <home>/.ssh/config
std::filesystem::path ssh_config_path();
// <home>/.ssh/known_hosts
std::filesystem::path known_hosts_path();
// True when `path` names an existing regular file (symbolic links followed).
bool is_regular_file_at(const std::filesystem::path& path);
// The whole of a regular file (never blocking on a FIFO); the error is the operating
// system's text.
std::expected<std::string, std::string> read_ssh_file(const std::filesystem::path& path);

}  // namespace zelk::ssh

#pragma once
// Linked Mode's command-line peers: which are on PATH, their versions, and the command
// line that starts one in a terminal pane.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::external {

// The full path of `name` on this process's PATH, or none.
std::optional<std::string> locate_cli_on_path(std::string_view name);

// {"available","kind","path","version"} of the first of `names` found on PATH.
nlohmann::json probe_cli_peer(std::string_view kind, const std::vector<std::string>& names);

// The discovery object: the four peers, the session scan, the notes and the workspace.
nlohmann::json discover_cli_peers(const nlohmann::json& args);

// The text without double quotes, or "cwd path is empty" / "cwd path contains shell-unsafe
// characters".
std::expected<std::string, std::string> check_cwd_shell_safe(std::string_view text);

// One POSIX shell word: the text in single quotes, each "'" written as '\''.
std::string single_quoted(std::string_view text);

// The launch hint object ({"available","command","cwd","executable","kind","note"}).
std::expected<nlohmann::json, std::string> build_clilink_launch_hint(const nlohmann::json& args);

// The first member of `keys` present in `args`, whatever it holds (null included); the
// lookups of these commands stop at the first present key even when its type is wrong.
const nlohmann::json* first_present(const nlohmann::json& args,
                                    std::initializer_list<std::string_view> keys);
std::optional<std::string> first_present_string(const nlohmann::json& args,
                                                std::initializer_list<std::string_view> keys);

}  // namespace zelk::external

#pragma once
// The text rules of what the device tells the cloud: shortening that keeps the end, and the
// recognition of a command-line agent from a terminal's title.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::cloud_device {

// Unchanged when at most `limit` characters; else "…" and the last `limit` characters.
std::string truncate_for_cloud(std::string_view text, std::size_t limit);

// "morvek", "claude", "codex", "grok", "gemini", "aider", "cursor", or none.
std::optional<std::string> detect_cli_agent_kind(std::string_view title);
// "cli" for an agent, else "tui" or "shell".
std::string classify_terminal_kind(std::string_view title);
std::string cli_agent_display_name(std::string_view kind);

// The last path component of `folder` (the whole text when it has none).
std::string last_path_component(std::string_view folder);

// The branch of a ".git/HEAD" line: the name after "ref: refs/heads/", or the first 7 digits
// of a detached commit id; none for anything else.
std::optional<std::string> branch_from_head(std::string_view head_text);

}  // namespace zelk::cloud_device

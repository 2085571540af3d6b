#pragma once
// The user's application settings: six top-level values and five sections. The host keeps
// the record for the front end and applies none of it itself.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_parser.h"

namespace zelk::settings {

struct TerminalSettings {
  std::string font_family;
  std::string cursor_style;
  std::uint32_t scrollback_lines = 0;
  std::optional<std::string> profile_id;
  std::string custom_executable;
  std::vector<std::string> custom_args;
  bool confirm_multi_line_paste = false;
  bool allow_osc52_clipboard_write = false;
  bool terminal_notifications = false;
  bool operator==(const TerminalSettings&) const = default;
};

struct WorkspacePrefs {
  std::uint32_t auto_save_interval = 0;  // seconds
  std::string default_layout;
  std::string startup_behavior;
  bool confirm_before_close = false;
  std::uint32_t max_recent_workspaces = 0;
  bool operator==(const WorkspacePrefs&) const = default;
};

struct GitPrefs {
  std::string default_branch;
  std::string push_behavior;
  std::uint32_t auto_fetch_interval = 0;  // seconds
  bool sign_commits = false;
  bool prune_on_fetch = false;
  bool show_inline_blame = false;
  bool operator==(const GitPrefs&) const = default;
};

struct AgentPrefs {
  std::string default_mode;
  std::string tool_safety_level;
  std::uint32_t max_tokens = 0;
  double temperature = 0.0;
  bool streaming_enabled = false;
  bool auto_approve_safe_tools = false;
  std::uint32_t max_context_messages = 0;
  bool operator==(const AgentPrefs&) const = default;
};

struct BrowserPrefs {
  std::string homepage;
  bool hide_on_overlay = false;
  bool open_external_default = false;
  bool operator==(const BrowserPrefs&) const = default;
};

struct AppSettings {
  std::uint32_t schema_version = 0;
  std::string theme;
  std::uint32_t font_size = 0;
  std::string locale;
  bool notifications_enabled = false;
  std::vector<std::string> notification_channels;
  TerminalSettings terminal;
  WorkspacePrefs workspace;
  GitPrefs git;
  AgentPrefs agent;
  BrowserPrefs browser;
  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::uint32_t kSchemaVersion = 2;
inline constexpr std::string_view kDefaultHomepage = "https://duckduckgo.com/";

AppSettings default_app_settings();
TerminalSettings default_terminal_settings();
WorkspacePrefs default_workspace_prefs();
GitPrefs default_git_prefs();
AgentPrefs default_agent_prefs();
BrowserPrefs default_browser_prefs();

// Reads a parsed JSON value (object or array form); the message of the first failure,
// without a position.
std::expected<AppSettings, std::string> read_app_settings(const nlohmann::json& value);
// Reads JSON text by the same rules; faults carry their line and column, and an array
// longer than the record fails with "trailing characters".
std::expected<AppSettings, json::TextError> read_app_settings_text(std::string_view text);

// The value form: an object with every key (sorted, as every map the host answers).
nlohmann::json app_settings_to_json(const AppSettings& settings);
// The stored form: one compact object, keys in declaration order at every level.
std::string app_settings_stored_text(const AppSettings& settings);
// The export form: the stored form pretty-printed with two spaces, no final line break.
std::string app_settings_export_text(const AppSettings& settings);

}  // namespace zelk::settings

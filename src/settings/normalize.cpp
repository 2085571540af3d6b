/*
 * Repairs a settings record in place or by value, with nothing but the record as input.
 * Normalising fills texts, upgrades older layouts, limits numbers and stamps the version, in that
 * order; saving applies only a few of the limits and the stamp.
 */
#include "settings/normalize.h"

#include <algorithm>
#include <array>

namespace zelk::settings {
namespace {

// Callers name the type for unsigned fields, because the plain int limits would make deduction of
// T fail.
template <typename T>
void clamp(T& value, T low, T high) {
  value = std::clamp(value, low, high);
}

bool one_of(const std::string& value, const std::array<std::string_view, 4>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

void upgrade_from_older_layout(AppSettings& s) {
  // An empty homepage resets the whole section, its two flags included.
  if (s.browser.homepage.empty()) s.browser = default_browser_prefs();
  if (s.workspace.startup_behavior.empty()) s.workspace.startup_behavior = "restore";
  if (!one_of(s.agent.default_mode, {"chat", "plan", "agent", "execute"})) {
    s.agent.default_mode = "chat";
  }
  if (!one_of(s.agent.tool_safety_level, {"auto", "strict", "confirm", "forbidden"})) {
    s.agent.tool_safety_level = "confirm";
  }
  if (s.git.default_branch.empty()) s.git.default_branch = "main";
  if (s.notification_channels.empty()) s.notification_channels = {"toast"};
}

}  // namespace

void clamp_for_save(AppSettings& s) {
  s.schema_version = kSchemaVersion;
  clamp<std::uint32_t>(s.font_size, 10, 28);
  clamp<std::uint32_t>(s.terminal.scrollback_lines, 100, 100000);
  clamp(s.agent.temperature, 0.0, 2.0);
}

AppSettings normalize_app_settings(AppSettings s) {
  if (s.locale.empty() || s.locale == "auto") s.locale = "zh-CN";
  if (s.theme.empty()) s.theme = "catppuccin-mocha";
  // Must run before the version is stamped below; a record already at the current version keeps
  // unknown mode names.
  if (s.schema_version < kSchemaVersion) upgrade_from_older_layout(s);

  clamp<std::uint32_t>(s.font_size, 10, 28);
  clamp<std::uint32_t>(s.terminal.scrollback_lines, 100, 100000);
  clamp(s.agent.temperature, 0.0, 2.0);
  clamp<std::uint32_t>(s.agent.max_tokens, 256, 128000);
  clamp<std::uint32_t>(s.agent.max_context_messages, 4, 500);
  // Only an upper limit, one day in seconds; 0 stays 0.
  s.git.auto_fetch_interval = std::min<std::uint32_t>(s.git.auto_fetch_interval, 86400);
  clamp<std::uint32_t>(s.workspace.auto_save_interval, 5, 3600);

  // A text such as "about:blank" has no "://" and is replaced; the section's flags stay.
  if (s.browser.homepage.find("://") == std::string::npos) {
    s.browser.homepage = std::string(kDefaultHomepage);
  }
  s.schema_version = kSchemaVersion;
  return s;
}

}  // namespace zelk::settings

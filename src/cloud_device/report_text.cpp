/*
 * Shortens and classifies text for the cloud: the tail of a long text, the agent kind behind a
 * terminal title, a folder's last name and a git branch. For titles, detect_cli_agent_kind comes
 * first; classify_terminal_kind looks for its own words only when no agent was found, and
 * cli_agent_display_name maps a kind to its label. No state is kept between calls.
 */
#include "cloud_device/report_text.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::cloud_device {

std::string truncate_for_cloud(std::string_view text, std::size_t limit) {
  const std::size_t count = text::count_chars(text);
  if (count <= limit) return std::string(text);
  // Skip the first count - limit characters; what is left is the end.
  std::size_t skip = count - limit;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so each pass drops a lead byte with its
  // continuation bytes and the cut never splits a character. For "aé日b" with limit 2, skip is 2
  // and i goes 0, 1, 3, which leaves "日b".
  std::size_t i = 0;
  while (skip > 0 && i < text.size()) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    --skip;
  }
  return "\u2026" + std::string(text.substr(i));
}

std::optional<std::string> detect_cli_agent_kind(std::string_view title) {
  const std::string lower = text::ascii_lower(title);
  const auto has = [&lower](std::string_view word) {
    return lower.find(word) != std::string::npos;
  };
  if (lower.empty()) return std::nullopt;
  if (has("morvek") || has("\u2733")) return "morvek";
  static constexpr std::array<std::string_view, 4> kPlain = {"claude", "codex", "grok", "gemini"};
  // Order decides when several words occur: "claude codex" gives "claude".
  for (auto kind : kPlain) {
    if (has(kind)) return std::string(kind);
  }
  if (has("google") && has("cli")) return "gemini";
  if (has("aider")) return "aider";
  if (has("cursor") && (has("agent") || has("cli"))) return "cursor";
  return std::nullopt;
}

std::string classify_terminal_kind(std::string_view title) {
  if (detect_cli_agent_kind(title)) return "cli";
  const std::string lower = text::ascii_lower(title);
  if (lower.find("tui") != std::string::npos || lower.find("interactive") != std::string::npos) {
    return "tui";
  }
  return "shell";
}

std::string cli_agent_display_name(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames = {{
      {"morvek", "Morvek"},
      {"claude", "Claude"},
      {"codex", "Codex"},
      {"grok", "Grok"},
      {"gemini", "Gemini"},
      {"aider", "Aider"},
      {"cursor", "Cursor"},
  }};
  for (const auto& [id, name] : kNames) {
    if (id == kind) return std::string(name);
  }
  return "CLI Agent";
}

std::string last_path_component(std::string_view folder) {
  std::string name = std::filesystem::path(folder).filename().string();
  // A trailing separator makes filename() empty: "/work/app/" then goes through its parent path
  // "/work/app" and gives "app".
  if (name.empty()) {
    name = std::filesystem::path(folder).parent_path().filename().string();
  }
  if (name.empty() || !text::is_valid_utf8(name)) return std::string(folder);
  return name;
}

std::optional<std::string> branch_from_head(std::string_view head_text) {
  std::string_view line = head_text.substr(0, head_text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = text::ascii_trim(line);
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (line.size() >= kPrefix.size() && line.starts_with(kPrefix)) {
    auto branch = text::ascii_trim(line.substr(kPrefix.size()));
    if (!branch.empty()) return std::string(branch);
  }
  // A commit id needs at least 7 digits here. A ref outside refs/heads/ also reaches this point
  // and fails the hex test on its "r".
  if (line.size() <= 6) return std::nullopt;
  const bool hex = std::all_of(line.begin(), line.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex) return std::nullopt;
  return std::string(line.substr(0, 7));
}

}  // namespace zelk::cloud_device

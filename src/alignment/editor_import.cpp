/*
 * Turns the text of an editor's settings, key bindings and storage files into migration candidates
 * and folder paths. It opens no files itself: callers pass the text, and absent text, text that
 * does not parse or a wrong top-level type gives an empty result. The theme and the key bindings
 * become candidates whose ids join client, kind and key; each shortcut first goes through the
 * conversion to the host's notation. Recent folders are gathered from several places in the
 * storage file into one list, which drops duplicates as it grows.
 */
#include "alignment/editor_import.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "alignment/client_config.h"
#include "json/commented_text.h"
#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::alignment {
namespace {

using nlohmann::json;

// Several editor commands may lead to one action: three of them give "toggle-agent-chat". The
// importer therefore has to keep track of the actions it has already bound.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kCommandActions = {{
    {"workbench.action.toggleSidebarVisibility", "toggle-sidebar"},
    {"workbench.action.toggleAuxiliaryBar", "toggle-agent-chat"},
    {"workbench.action.toggleZenMode", "toggle-zen"},
    {"workbench.action.files.openFolder", "open-folder"},
    {"workbench.action.terminal.new", "new-terminal"},
    {"workbench.action.terminal.split", "split-vertical"},
    {"workbench.action.terminal.focusNext", "focus-next-pane"},
    {"workbench.action.terminal.focusPrevious", "focus-prev-pane"},
    {"workbench.action.focusLeftGroup", "focus-prev-pane"},
    {"workbench.action.focusRightGroup", "focus-next-pane"},
    {"workbench.action.newWindow", "new-workspace"},
    {"workbench.action.closeWindow", "close-workspace"},
    {"aichat.newchataction", "toggle-agent-chat"},
    {"composer.startComposerPrompt", "toggle-agent-chat"},
}};

// The left side is in lower case because tokens are lowered before the lookup. A longer key name
// that is not listed, such as "f5", makes the whole binding unconvertible.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kNamedKeys = {{
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"tab", "Tab"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"space", "Space"},
}};

std::optional<json> strict_json_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = zelk::json::parse_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The editor writes its settings and key bindings with comments and trailing commas (a new
// keybindings.json starts with a comment line).
std::optional<json> commented_json_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = zelk::json::parse_commented_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string_view> action_for(std::string_view command) {
  for (const auto& [editor, action] : kCommandActions) {
    if (editor == command) return action;
  }
  return std::nullopt;
}

// The result points into the given value, which must outlive it. The contains test comes first
// because at() throws on a missing path; the pointer text must start with "/", or its constructor
// throws.
const json* at_pointer(const json& value, const char* pointer) {
  const json::json_pointer ptr(pointer);
  return value.contains(ptr) ? &value.at(ptr) : nullptr;
}

// Gives -1 for a character that is no hexadecimal digit, so 0 stays a valid result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" with two hexadecimal digits is the octet they give; any other "%" stays. Octets that
// are not UTF-8 become U+FFFD.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a "%4" at the end is kept as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%3A" gives 3 * 16 + 10 = 58, the colon. Skipping the digits also means that a decoded
        // "%" is not read again: "%2541" becomes "%41", not "A".
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Decoding waits until all octets are in place, since one character can span several escapes, as
  // "%C3%A9" does for "é".
  return text::decode_utf8_lossy(out);
}

std::optional<std::string_view> named_key(std::string_view token) {
  for (const auto& [editor, host] : kNamedKeys) {
    if (editor == token) return host;
  }
  return std::nullopt;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::vector<Candidate> map_editor_theme(Client client, const std::optional<std::string>& text) {
  auto doc = commented_json_of(text);
  if (!doc || !doc->is_object()) return {};
  auto theme = doc->find("workbench.colorTheme");
  if (theme == doc->end() || !theme->is_string()) return {};
  const std::string name = theme->get<std::string>();
  // The theme name alone decides: "Default Light Modern" gives light, and a name without "light"
  // in it gives dark.
  const bool light = text::ascii_lower(name).find("light") != std::string::npos;
  const std::string mode = light ? "light" : "dark";
  Candidate c;
  // The id names the setting and not its value, so it stays the same when the user changes to
  // another theme.
  c.id = std::string(client_name(client)) + "|setting|workbench.colorTheme";
  c.client = client;
  c.kind = Kind::Setting;
  c.fidelity = Fidelity::Partial;
  c.title = "Appearance: " + mode + " (from theme “" + name + "”)";
  c.subtitle = "workbench.colorTheme";
  c.recommended = true;
  c.payload =
      SettingPayload{"theme", StringSetting{light ? "catppuccin-latte" : "catppuccin-mocha"},
                     "workbench.colorTheme"};
  return {std::move(c)};
}

// Splits at "+", gathers modifiers as flags and rebuilds them in a fixed order, so the order of
// the input does not matter: "shift+cmd+p" sets shift and ctrl, takes "P" as the key and gives
// "Ctrl+Shift+P".
std::optional<std::string> convert_keybinding(std::string_view raw) {
  const std::string_view trimmed = text::trim_whitespace(raw);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = text::ascii_lower(trimmed);
  // A space left after trimming marks a chord such as "ctrl+k ctrl+s", which one shortcut cannot
  // express.
  if (lowered.find(' ') != std::string::npos) return std::nullopt;
  bool ctrl = false, alt = false, shift = false;
  std::optional<std::string> key;
  std::string_view rest = lowered;
  while (true) {
    const auto plus = rest.find('+');
    const std::string_view token = rest.substr(0, plus);
    // The command and Windows keys count as Ctrl, so "cmd+k" and "ctrl+k" both become "Ctrl+K".
    if (token == "ctrl" || token == "control" || token == "meta" || token == "cmd" ||
        token == "win" || token == "super") {
      ctrl = true;
    } else if (token == "alt" || token == "option") {
      alt = true;
    } else if (token == "shift") {
      shift = true;
    } else if (auto named = named_key(token)) {
      key = std::string(*named);
    } else if (text::is_valid_utf8(token) && text::count_chars(token) == 1) {
      std::string one(token);
      // The subtraction is right only for lower-case letters, which the lowering above guarantees.
      if (one.size() == 1 && is_ascii_letter(one[0]))
        one[0] = static_cast<char>(one[0] - 'a' + 'A');
      key = std::move(one);
    } else {
      return std::nullopt;
    }
    // This must come before the next step: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last token forever.
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // A bare "k" or "shift+k" is ordinary typing, so Ctrl or Alt is required.
  if (!key || (!ctrl && !alt)) return std::nullopt;
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  return out + *key;
}

std::vector<Candidate> import_editor_keybindings(Client client,
                                                 const std::optional<std::string>& text) {
  std::vector<Candidate> out;
  auto doc = commented_json_of(text);
  if (!doc || !doc->is_array()) return out;
  // The views point to the literals of kCommandActions, so they stay valid after each binding's
  // own strings are gone.
  std::set<std::string_view> taken;
  for (const auto& binding : *doc) {
    if (!binding.is_object()) continue;
    auto command = binding.find("command");
    if (command == binding.end() || !command->is_string()) continue;
    const std::string command_id = command->get<std::string>();
    // The editor writes a leading "-" to remove a default binding, so there is no shortcut to take
    // over.
    if (command_id.starts_with('-')) continue;
    auto action = action_for(command_id);
    if (!action) continue;
    auto key = binding.find("key");
    if (key == binding.end() || !key->is_string()) continue;
    auto shortcut = convert_keybinding(key->get<std::string>());
    // The action is claimed only once the shortcut has converted. A chord for "open-folder" thus
    // does not block a later "ctrl+o" for the same action.
    if (!shortcut || !taken.insert(*action).second) continue;
    Candidate c;
    c.id = std::string(client_name(client)) + "|keybinding|" + std::string(*action);
    c.client = client;
    c.kind = Kind::Setting;
    c.fidelity = Fidelity::Partial;
    c.title = *shortcut + " → " + std::string(*action);
    c.subtitle = command_id;
    c.recommended = true;
    c.payload = KeybindingPayload{std::string(*action), *shortcut, command_id};
    out.push_back(std::move(c));
  }
  return out;
}

void push_editor_folder(std::vector<std::string>& folders, const json* value) {
  if (value == nullptr || !value->is_string()) return;
  const std::string s(text::trim_whitespace(value->get<std::string>()));
  std::string folder;
  if (s.starts_with("file://")) {
    folder = percent_decoded(std::string_view(s).substr(7));
    // "/c:/Users" is a drive path written as a URI path.
    if (folder.size() > 2 && folder[0] == '/' && is_ascii_letter(folder[1]) && folder[2] == ':') {
      folder.erase(0, 1);
    }
  } else if (s.find(":\\") != std::string::npos || s.starts_with('/')) {
    folder = s;
  } else {
    return;
  }
  // Comparing after normalising makes two spellings of one folder count once. The linear search
  // keeps the order in which folders were first seen.
  folder = normalize_migration_path(folder);
  if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
}

// Folders come in a fixed order: the last active window, the other open windows, then the backups.
// Each part may be missing or of another type without stopping the rest.
std::vector<std::string> read_editor_recent_folders(const std::optional<std::string>& text) {
  std::vector<std::string> folders;
  auto doc = strict_json_of(text);
  if (!doc || !doc->is_object()) return folders;
  if (auto windows = doc->find("windowsState"); windows != doc->end()) {
    push_editor_folder(folders, at_pointer(*windows, "/lastActiveWindow/folder"));
    if (windows->is_object()) {
      if (auto opened = windows->find("openedWindows");
          opened != windows->end() && opened->is_array()) {
        for (const auto& window : *opened) {
          // The contains test is required: on a const JSON object, operator[] with a missing key
          // is undefined behaviour.
          if (window.is_object() && window.contains("folder")) {
            push_editor_folder(folders, &window["folder"]);
          }
        }
      }
    }
  }
  if (const json* backups = at_pointer(*doc, "/backupWorkspaces/folders");
      backups != nullptr && backups->is_array()) {
    for (const auto& entry : *backups) {
      if (entry.is_object() && entry.contains("folderUri")) {
        push_editor_folder(folders, &entry["folderUri"]);
      }
    }
  }
  return folders;
}

}  // namespace zelk::alignment

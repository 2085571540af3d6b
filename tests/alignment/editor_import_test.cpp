// The theme, key bindings and recent folders taken over from an editor's user files.
#include "alignment/editor_import.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::alignment {
namespace {

using nlohmann::json;

TEST(EditorTheme, LightOrDarkFromTheThemeName) {
  // The name is searched for "light" in any case, even inside a word, so "Highlight Night" counts
  // as light. A name without it, the empty one included, is dark.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Solarized Light", "light", "catppuccin-latte"},
      {"Default Dark Modern", "dark", "catppuccin-mocha"},
      {"Highlight Night", "light", "catppuccin-latte"},
      {"", "dark", "catppuccin-mocha"},
  };
  for (const auto& [theme, mode, value] : cases) {
    auto found = map_editor_theme(Client::Cursor, json{{"workbench.colorTheme", theme}}.dump());
    ASSERT_EQ(found.size(), 1u) << theme;
    const json c = write_candidate(found[0]);
    // The id is built from client, kind and source key. The theme's name is not part of it, so the
    // id stays the same when the user picks another theme.
    EXPECT_EQ(c["id"], "cursor|setting|workbench.colorTheme");
    EXPECT_EQ(c["title"], "Appearance: " + mode + " (from theme “" + theme + "”)");
    EXPECT_EQ(c["fidelity"], "partial");
    // nlohmann reads a brace list as an object when every element is a pair that starts with a
    // string, so the payload is compared as nested objects.
    EXPECT_EQ(c["payload"], json({{"type", "setting"},
                                  {"key", "theme"},
                                  {"source_key", "workbench.colorTheme"},
                                  {"value", {{"kind", "string"}, {"value", value}}}}));
  }
  // A theme that is no string, a missing key, a list at the top and an unclosed comment give no
  // candidate. They do not fall back to dark as the empty name does.
  for (std::string text : {R"({"workbench.colorTheme":5})", "{}", "[]", "{\"workbench\" /* x"}) {
    EXPECT_TRUE(map_editor_theme(Client::VsCode, text).empty()) << text;
  }
}

// The editor writes its settings with comments and trailing commas.
TEST(EditorTheme, ReadThroughCommentsAndTrailingCommas) {
  const auto found = map_editor_theme(Client::VsCode, R"(// Settings
{
  /* look */ "workbench.colorTheme": "Solarized Light", // chosen in the picker
  "editor.rulers": [80, 100,],
})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(write_candidate(found[0])["payload"]["value"]["value"], "catppuccin-latte");
}

TEST(EditorKeybindings, ConvertingOneBinding) {
  // Both cmd and meta become Ctrl, and modifiers are written in the order Ctrl, Alt, Shift
  // whatever the input order. Of several plain keys the last one counts, so "ctrl+a+b" gives
  // Ctrl+B. A character such as é is one key although it takes two bytes in UTF-8. Modifiers
  // without a key, and chords of two strokes, have no counterpart.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ctrl+b", "Ctrl+B"},
      {"cmd+shift+p", "Ctrl+Shift+P"},
      {"shift+alt+f", "Alt+Shift+F"},
      {" Alt+Up ", "Alt+Up"},
      {"ctrl+a+b", "Ctrl+B"},
      {"ctrl+é", "Ctrl+é"},
      {"meta+escape", "Ctrl+Escape"},
      {"shift+tab", std::nullopt},
      {"tab", std::nullopt},
      {"ctrl+shift", std::nullopt},
      {"ctrl+f1", std::nullopt},
      {"ctrl+home", std::nullopt},
      {"ctrl+k ctrl+s", std::nullopt},
      {"ctrl++", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, shortcut] : cases) EXPECT_EQ(convert_keybinding(key), shortcut) << key;
}

TEST(EditorKeybindings, TheFirstConvertibleBindingOfAnActionWins) {
  // The chord cannot be converted, so it claims nothing and ctrl+l becomes the first candidate
  // despite its "when" clause; ctrl+i after it adds nothing. A command with a leading minus, an
  // unknown command and a key that is no string are passed over. The numeric key therefore leaves
  // the terminal action free for ctrl+alt+n.
  const std::string file = R"([
    {"key":"ctrl+k ctrl+j","command":"workbench.action.toggleAuxiliaryBar"},
    {"key":"ctrl+l","command":"aichat.newchataction","when":"x"},
    {"key":"ctrl+i","command":"composer.startComposerPrompt"},
    {"key":"ctrl+b","command":"-workbench.action.toggleSidebarVisibility"},
    {"key":"ctrl+n","command":"workbench.action.unknown"},
    {"key":5,"command":"workbench.action.terminal.new"},
    {"key":"ctrl+alt+n","command":"workbench.action.terminal.new"}])";
  auto found = import_editor_keybindings(Client::VsCode, file);
  ASSERT_EQ(found.size(), 2u);
  const json first = write_candidate(found[0]);
  EXPECT_EQ(first["id"], "vscode|keybinding|toggle-agent-chat");
  EXPECT_EQ(first["title"], "Ctrl+L → toggle-agent-chat");
  EXPECT_EQ(first["subtitle"], "aichat.newchataction");
  // The kind is "setting" for key bindings too; the payload's type, checked next, is what tells
  // the two apart.
  EXPECT_EQ(first["kind"], "setting");
  EXPECT_EQ(first["payload"]["type"], "keybinding");
  EXPECT_EQ(write_candidate(found[1])["payload"]["shortcut"], "Ctrl+Alt+N");
  // The top level must be a list; a single object gives nothing.
  EXPECT_TRUE(import_editor_keybindings(Client::VsCode, R"({"key":"ctrl+b"})").empty());
}

// keybindings.json as the editor writes it: a comment line first, comments and trailing
// commas after.
TEST(EditorKeybindings, ReadThroughCommentsAndTrailingCommas) {
  const std::string file = R"(// Place your key bindings in this file to override the defaults
[
  {
    "key": "ctrl+alt+n", // new terminal
    "command": "workbench.action.terminal.new",
  },
  /* "key": "ctrl+b" */
  {"key": "ctrl+alt+b", "command": "workbench.action.toggleSidebarVisibility"},
])";
  const auto found = import_editor_keybindings(Client::VsCode, file);
  // The binding inside the block comment must not count, which leaves the two real entries.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(write_candidate(found[0])["title"], "Ctrl+Alt+N → new-terminal");
  EXPECT_EQ(write_candidate(found[1])["title"], "Ctrl+Alt+B → toggle-sidebar");
}

TEST(EditorRecentFolders, LocalFoldersOnceEach) {
  const std::string storage = R"({
    "windowsState":{"lastActiveWindow":{"folder":"file:///c%3A/Users/me/proj"},
                    "openedWindows":[{"folder":"C:\\Users\\me\\other\\"},{"folder":"vscode-remote://ssh/x"},
                                     {"folder":"file:///home/me/caf%C3%A9%zz"},{"nofolder":1}]},
    "backupWorkspaces":{"folders":[{"folderUri":"file:///c%3A/Users/me/proj"},{"folderUri":"C:/Users/me/plain"},
                                   {"folderUri":"/srv/site/"},{"folderUri":"file://"}]}})";
  EXPECT_EQ(read_editor_recent_folders(storage),
            (std::vector<std::string>{"c:/Users/me/proj", "C:/Users/me/other", "/home/me/café%zz",
                                      "/srv/site", ""}));
  EXPECT_TRUE(read_editor_recent_folders(std::string("not json")).empty());
  // The editor's own state file is strict JSON: a comment makes it no JSON.
  EXPECT_TRUE(read_editor_recent_folders(std::string("// c\n{\"backupWorkspaces\":{\"folders\":"
                                                     "[{\"folderUri\":\"/b\"}]}}"))
                  .empty());
  // Octets that are no UTF-8 do not stop the others.
  EXPECT_EQ(
      read_editor_recent_folders(
          R"({"backupWorkspaces":{"folders":[{"folderUri":"file:///a%FF"},{"folderUri":"/b"}]}})")
          .size(),
      2u);
}

}  // namespace
}  // namespace zelk::alignment

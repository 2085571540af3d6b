#pragma once
// What the host takes over from an editor's user files (Cursor and VS Code share the format):
// the light or dark theme, key bindings of commands the host has, and recent folders.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "alignment/migration_records.h"

namespace zelk::alignment {

// At most one candidate, from settings.json's "workbench.colorTheme". settings.json and
// keybindings.json are read with their comments and trailing commas; storage.json strictly.
std::vector<Candidate> map_editor_theme(Client client, const std::optional<std::string>& text);
// One candidate per host action, the first convertible binding of keybindings.json winning.
std::vector<Candidate> import_editor_keybindings(Client client,
                                                 const std::optional<std::string>& text);
// "Ctrl+Alt+Shift+K" from "shift+alt+ctrl+k"; none for chords, unknown keys, Shift alone.
std::optional<std::string> convert_keybinding(std::string_view key);
// The local folders of globalStorage/storage.json, normalised, without duplicates.
std::vector<std::string> read_editor_recent_folders(const std::optional<std::string>& text);
void push_editor_folder(std::vector<std::string>& folders, const nlohmann::json* value);

}  // namespace zelk::alignment

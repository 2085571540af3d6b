#pragma once
// pane_create / surface_create, pane_split and pane_close.
#include <optional>
#include <string_view>
#include <unordered_map>

#include "host/dispatcher.h"
#include "workspace/model.h"

namespace zelk::host {

void add_pane_commands(std::unordered_map<std::string_view, CoreHandler>& table);

// "h", "row", "horizontal" / "v", "col", "column", "vertical" in any ASCII case; anything
// else (or nothing) gives none.
std::optional<workspace::SplitDirection> parse_split_direction(
    const std::optional<std::string>& text);

// "browser", "file", "md"/"markdown" in any ASCII case; anything else (or nothing) is a
// terminal.
workspace::SurfaceType parse_surface_type(const std::optional<std::string>& text);

}  // namespace zelk::host

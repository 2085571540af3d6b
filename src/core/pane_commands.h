#pragma once
// pane_create / surface_create, pane_split and pane_close.
#include <memory>
#include <optional>
#include <string_view>

#include "protocol/command_table.h"
#include "workspace/model.h"

namespace zelk::core {

class CoreService;

void add_pane_commands(protocol::CommandTable& table, const std::shared_ptr<CoreService>& core);

// "h", "row", "horizontal" / "v", "col", "column", "vertical" in any ASCII case; anything
// else (or nothing) gives none.
std::optional<workspace::SplitDirection> parse_split_direction(
    const std::optional<std::string>& text);

// "browser", "file", "md"/"markdown" in any ASCII case; anything else (or nothing) is a
// terminal.
workspace::SurfaceType parse_surface_type(const std::optional<std::string>& text);

}  // namespace zelk::core

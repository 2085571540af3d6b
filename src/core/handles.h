#pragma once
// Handles name workspaces, panes and surfaces towards the front end and agent tools:
// "workspace:", "pane:" or "surface:" followed by the entity's UUID.
#include <expected>
#include <string>
#include <string_view>

#include "text/uuid.h"

namespace zelk::core {

// Errors: "invalid workspace handle, expected workspace:<uuid>" when the prefix is not
// exactly "workspace:", else "invalid workspace id: " and the UUID parser's text.
std::expected<text::Uuid, std::string> parse_workspace_handle(std::string_view text);

// The same for `kind` "pane" or "surface": "invalid <kind> handle, expected <kind>:<uuid>"
// or "invalid <kind> id: " and the UUID parser's text.
std::expected<text::Uuid, std::string> parse_entity_handle(std::string_view text,
                                                           std::string_view kind);

// Written handles always carry the lower-case hyphenated UUID.
std::string workspace_handle(const text::Uuid& id);
std::string pane_handle(const text::Uuid& id);
std::string surface_handle(const text::Uuid& id);

}  // namespace zelk::core

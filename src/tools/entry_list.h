#pragma once
// Operations on the catalogue's list of function entries: collecting the entries of the
// tools a mode allows, and removing entries by name so that a tool keeps a single entry.
// An entry's name is its "/function/name" text; an entry without one matches nothing.
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "conversation/records.h"
#include "tools/names.h"

namespace zelk::tools {

// The generic entry of every tool not forbidden in `mode`, in catalogue order.
std::vector<nlohmann::json> collect_mode_tool_definitions(conversation::ConversationMode mode);
// Removes every entry named "zelk_generate_image", keeping the order of the rest.
void remove_image_tool_entries(std::vector<nlohmann::json>& entries);
// Removes every entry named after `tool`, keeping the order of the rest.
void remove_tool_entries(std::vector<nlohmann::json>& entries, ToolName tool);

}  // namespace zelk::tools

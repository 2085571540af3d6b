#pragma once
// The tool catalogue a model is offered in one conversation mode: one OpenAI-style function
// entry per tool, rebuilt from nothing on every call.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "conversation/records.h"
#include "tools/names.h"

namespace zelk::tools {

// The entry the catalogue adds for the official web search; a call of it runs zelk_web_search.
inline constexpr std::string_view kOfficialWebSearchName = "mcp__morvek__web_search";

// {"type":"function","function":{"name","description","parameters"}} with the generic
// parameters: one optional string `input`, further members allowed.
nlohmann::json generic_tool_definition(ToolName tool);

// Generic entries of offered tools without a schema, the official web search, the image
// entry, then the entries of offered tools with a schema, each group in ALL_TOOLS order.
std::vector<nlohmann::json> build_tool_definitions(conversation::ConversationMode mode);

// None when the tools switch is off (the request then offers no tools).
std::optional<std::vector<nlohmann::json>> build_tool_catalog(bool tools_enabled,
                                                              conversation::ConversationMode mode);

}  // namespace zelk::tools

#pragma once
// Marker envelopes: the output of every tool the runner does not run itself. Each is one
// compact JSON object with sorted keys whose first key is a marker "__zelk_<kind>" set to
// true; the turn's envelope dispatcher routes it to the service that owns the tool.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/builtin_call.h"
#include "tools/names.h"

namespace zelk::tools {

// The envelope of a tool that has one; none for the in-process tools and the workspace
// list. Argument checks of the envelope tools come first and give their failure texts.
std::optional<ToolOutcome> marker_envelope(ToolName tool, const nlohmann::json& args,
                                           const std::optional<std::string>& workspace_root);

// The marker key of the tool's envelope ("__zelk_host_tool_call", ...); none for the tools
// the runner runs itself. An output is routed by the tool that made it, never by its text.
std::optional<std::string_view> envelope_marker(ToolName tool);

}  // namespace zelk::tools

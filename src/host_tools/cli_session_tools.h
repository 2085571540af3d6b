#pragma once
// The host tools over other agent command-line tools' sessions: the list, one transcript,
// and the refusal to inject input into one.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host_tools/reply.h"

namespace zelk::host_tools {

bool is_cli_session_tool(std::string_view name);

HostToolReply handle_cli_session_tool(std::string_view name, const nlohmann::json& args,
                                      const std::optional<std::string>& workspace_root);

}  // namespace zelk::host_tools

#pragma once
// The tab-level browser tools that are host tools: forwarded to the browser dispatcher the
// front end uses. The cookie tools are refused at once: the bridge keeps no cookie store.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "host_tools/reply.h"

namespace zelk::host_tools {

bool is_browser_host_tool(std::string_view name);

// The command's compact JSON text, or its error as the failure; for a cookie tool the
// refusal object, whatever the arguments.
HostToolReply run_browser_host_tool(std::string_view name, const nlohmann::json& args);

}  // namespace zelk::host_tools

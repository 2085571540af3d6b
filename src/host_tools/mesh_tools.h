#pragma once
// The agents' way into the in-process mesh: the mesh requests forwarded to the mesh's command
// surface, and the four peer-terminal tools (read, dispatch, handoff, timeline) that reach
// peers through the terminals whose titles name them.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_tools/reply.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}
namespace zelk::mesh {
struct MeshHostState;
}

namespace zelk::host_tools {

bool is_mesh_request_tool(std::string_view name);
bool is_mesh_peer_tool(std::string_view name);
// The four peer tools, which the front end may also send as commands.
std::vector<std::string> mesh_peer_tool_names();

// None for a name other than the four peer tools.
std::optional<std::expected<nlohmann::json, std::string>> handle_mesh_tool(
    core::CoreService& core, mesh::MeshHostState& mesh, std::string_view name,
    const nlohmann::json& args);

// The reply text of a mesh tool call (either family) for the model.
HostToolReply run_mesh_tool(core::CoreService& core, agent_state::AgentHostState& state,
                            std::string_view name, const nlohmann::json& args);

// The mesh's status for the context snapshot, or an object with "ok" false and why not.
nlohmann::json mesh_status_section(agent_state::AgentHostState& state);

}  // namespace zelk::host_tools

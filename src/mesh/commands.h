#pragma once
// The mesh command surface: the fifteen "mesh_" commands, reached by the front end (the
// "mesh" module stop) and by the agents' mesh tools.
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/host_state.h"
#include "protocol/router.h"

namespace zelk::mesh {

inline constexpr std::string_view kModuleStop = "mesh";

using MeshOutcome = std::expected<nlohmann::json, std::string>;

// None when `cmd` is no mesh command (matched exactly).
std::optional<MeshOutcome> handle_mesh_request(MeshHostState& state, std::string_view cmd,
                                               const nlohmann::json& args);

void register_commands(protocol::Router& router, std::shared_ptr<MeshHostState> state);

}  // namespace zelk::mesh

#pragma once
// Completion of a mesh task: only with a result summary and evidence that the evidence check
// and the completion guard accept, unless forced. Refusals are results with "ok" false.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "mesh/host_state.h"

namespace zelk::mesh {

std::expected<nlohmann::json, std::string> complete_mesh_task(MeshHostState& state,
                                                              const nlohmann::json& args);

}  // namespace zelk::mesh

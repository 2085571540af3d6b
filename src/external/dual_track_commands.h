#pragma once
// The dual-track commands at the dual_track stop: the history, suite, status, cancel, probe
// and the run.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "external/dual_track.h"
#include "protocol/answer.h"

namespace zelk::external {

std::optional<protocol::Answer> handle_dual_track_request(core::CoreService& core,
                                                          DualTrackState& state,
                                                          std::string_view cmd,
                                                          const nlohmann::json& args);

// The nine names handle_dual_track_request answers.
std::vector<std::string> dual_track_command_names();

protocol::Answer run_dual_track(core::CoreService& core, DualTrackState& state,
                                const nlohmann::json& args);

}  // namespace zelk::external

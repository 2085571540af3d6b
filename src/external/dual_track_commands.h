#pragma once
// The dual-track commands: the history, suite, status, cancel and probe at the dual_track
// stop, and the run, which the chain offers later.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "external/dual_track.h"
#include "protocol/answer.h"

namespace zelk::external {

std::optional<protocol::Answer> handle_dual_track_request(core::CoreService& core,
                                                          DualTrackState& state,
                                                          std::string_view cmd,
                                                          const nlohmann::json& args);

protocol::Answer run_dual_track(core::CoreService& core, DualTrackState& state,
                                const nlohmann::json& args);

}  // namespace zelk::external

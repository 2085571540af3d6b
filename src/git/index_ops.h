#pragma once
// Stage, unstage, discard and conflict resolution; each answers the fresh status report.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_stage_file(const nlohmann::json& args, GitService& git);
protocol::Answer git_stage_all(const nlohmann::json& args, GitService& git);
protocol::Answer git_unstage_file(const nlohmann::json& args, GitService& git);
protocol::Answer git_unstage_all(const nlohmann::json& args, GitService& git);
protocol::Answer git_discard_file(const nlohmann::json& args, GitService& git);
protocol::Answer git_resolve_conflict(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

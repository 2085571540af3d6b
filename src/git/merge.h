#pragma once
// Merging another branch into the current one, and aborting a merge that stopped.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_merge(const nlohmann::json& args, GitService& git);
protocol::Answer git_merge_abort(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

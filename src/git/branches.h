#pragma once
// Branch and tag listing, checkout, remotes and the repository probe.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_branch_list(const nlohmann::json& args, GitService& git);
protocol::Answer git_checkout(const nlohmann::json& args, GitService& git);
protocol::Answer git_remotes(const nlohmann::json& args, GitService& git);
protocol::Answer git_repo_probe(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

#pragma once
// Commits, amends, message drafts from the work tree's state, and branch creation.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_commit(const nlohmann::json& args, GitService& git);
protocol::Answer git_commit_amend(const nlohmann::json& args, GitService& git);
protocol::Answer git_commit_draft(const nlohmann::json& args, GitService& git);
protocol::Answer git_ai_assist_commit(const nlohmann::json& args, GitService& git);
protocol::Answer git_branch_create(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

/*
 * Declares the front end's stash commands, which each run git in the project folder named by the
 * request or its workspace.
 */
#pragma once
// Stash push, pop, apply, drop and list.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_stash_push(const nlohmann::json& args, GitService& git);
protocol::Answer git_stash_pop(const nlohmann::json& args, GitService& git);
protocol::Answer git_stash_apply(const nlohmann::json& args, GitService& git);
protocol::Answer git_stash_drop(const nlohmann::json& args, GitService& git);
// An empty array means no stashes or a failed listing.
protocol::Answer git_stash_list(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

#pragma once
// Pull requests and sign-in status through GitHub's gh program, run in the project folder:
// gh decides which repository and account are meant.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_pr_list(const nlohmann::json& args, GitService& git);
protocol::Answer git_pr_diff(const nlohmann::json& args, GitService& git);
protocol::Answer git_pr_status(const nlohmann::json& args, GitService& git);
protocol::Answer git_pr_create(const nlohmann::json& args, GitService& git);
protocol::Answer git_pr_merge(const nlohmann::json& args, GitService& git);
protocol::Answer git_gh_status(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

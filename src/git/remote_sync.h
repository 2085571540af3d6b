#pragma once
// Fetch, pull and push: each answers one text for the front end to show.
#include <nlohmann/json_fwd.hpp>

#include "git/service.h"
#include "protocol/answer.h"

namespace zelk::git {

protocol::Answer git_fetch(const nlohmann::json& args, GitService& git);
protocol::Answer git_pull(const nlohmann::json& args, GitService& git);
protocol::Answer git_push(const nlohmann::json& args, GitService& git);

}  // namespace zelk::git

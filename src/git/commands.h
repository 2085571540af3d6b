#pragma once
// Registers the git_* source-control commands (git and gh runs) in the core table.
#include <memory>

#include "protocol/router.h"

namespace zelk::git {

class GitService;

void register_commands(protocol::Router& router, std::shared_ptr<GitService> service);

}  // namespace zelk::git

#pragma once
// The path check the built-in tools run every path through: the path policy in its strict
// mode, so with no workspace open an agent's file tools touch nothing at all, and for a
// write, the git folder rule, so no tool call, approved or not, changes a repository's git
// folder.
#include "services/path_policy.h"
#include "tools/builtin_call.h"

namespace zelk::tools {

// The canonical path when it lies under one of the policy's roots (and, with `for_write`,
// outside every git folder), else the refusal ("path denied (...): <path>").
std::expected<std::string, std::string> check_tool_path(const services::PathPolicy& policy,
                                                        const std::string& path, bool for_write);

// check_tool_path bound to `policy`, which must outlive the resolver.
ResolvePath strict_path_resolver(const services::PathPolicy& policy);

}  // namespace zelk::tools

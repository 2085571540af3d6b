#pragma once
// The path check the built-in tools run every path through: the path policy in its strict
// mode, so with no workspace open an agent's file tools touch nothing at all.
#include "services/path_policy.h"
#include "tools/builtin_call.h"

namespace zelk::tools {

// Answers the canonical path when it lies under one of the policy's roots, else the
// policy's refusal ("path denied (not under workspace roots): ..."). The policy must outlive
// the resolver.
ResolvePath strict_path_resolver(const services::PathPolicy& policy);

}  // namespace zelk::tools

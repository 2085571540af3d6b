#pragma once
// A folder in the form the root check answers it, for tests that call a git or task
// operation directly: a policy without roots passes every folder that resolves.
#include <filesystem>

#include "services/path_policy.h"

namespace zelk::testing {

inline services::CheckedRoot checked_root(const std::filesystem::path& folder) {
  return services::PathPolicy().check_root(folder.string()).value();
}

}  // namespace zelk::testing

/*
 * Resolves a tool's path through the path policy and, for writes, through the git folder rule,
 * stopping at the first refusal.
 */
#include "tools/path_resolver.h"

#include "services/git_folder.h"

namespace zelk::tools {

std::expected<std::string, std::string> check_tool_path(const services::PathPolicy& policy,
                                                        const std::string& path, bool for_write) {
  auto resolved = policy.resolve_allowed_path(path, services::PathCheckMode::Strict);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (for_write) {
    // Takes the path the policy resolved, not the caller's text, so both checks judge the same
    // location.
    resolved = services::outside_git_folders(std::move(*resolved));
    if (!resolved) return std::unexpected(std::move(resolved.error()));
  }
  return resolved->string();
}

ResolvePath strict_path_resolver(const services::PathPolicy& policy) {
  return [&policy](const std::string& path, bool for_write) {
    return check_tool_path(policy, path, for_write);
  };
}

}  // namespace zelk::tools

#include "tools/path_resolver.h"

namespace zelk::tools {

ResolvePath strict_path_resolver(const services::PathPolicy& policy) {
  return [&policy](const std::string& path,
                   bool /*for_write*/) -> std::expected<std::string, std::string> {
    auto resolved = policy.resolve_allowed_path(path, services::PathCheckMode::Strict);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return resolved->string();
  };
}

}  // namespace zelk::tools

#include "conversation/worktree_containment.h"

#include <algorithm>
#include <filesystem>

#include "services/path_policy.h"

namespace zelk::conversation {
namespace {

namespace fs = std::filesystem;

fs::path normalised(std::string_view text) {
  std::string slashes(text);
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  return fs::path(slashes).lexically_normal();
}

}  // namespace

std::string path_compare_key(std::string_view path) {
  std::string key;
  for (const auto& part : normalised(path)) {
    if (part.empty()) continue;  // the trailing empty name of "dir/"
    if (!key.empty() && key.back() != '/') key += '/';
    key += part.generic_string();
  }
  return key;
}

bool worktree_path_contained(std::string_view worktrees_dir, std::string_view path) {
  if (worktrees_dir.empty() || path.empty()) return false;
  // is_under_root refuses any path that still holds "..", which cannot be judged lexically.
  return services::is_under_root(normalised(path), normalised(worktrees_dir));
}

}  // namespace zelk::conversation

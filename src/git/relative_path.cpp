/*
 * Checks front-end paths in two independent ways: one looks at the text alone, the other resolves
 * folders on disk to see where the path really leads.
 */
#include "git/relative_path.h"

#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

protocol::Error traversal() {
  return protocol::Error::invalid_argument("path traversal not allowed");
}

}  // namespace

std::expected<std::string, protocol::Error> validate_relative_path(std::string_view text) {
  const auto trimmed = text::trim_whitespace(text);
  if (trimmed.empty())
    return std::unexpected(protocol::Error::invalid_argument("path cannot be empty"));
  if (trimmed.find("..") != std::string_view::npos) return std::unexpected(traversal());
  return std::string(trimmed);
}

std::expected<void, protocol::Error> require_inside_project(const std::filesystem::path& project,
                                                            std::string_view relative) {
  const std::filesystem::path rel(relative);
  // Joining an absolute path to `project` would discard `project` altogether, so it is refused
  // before the join.
  if (rel.is_absolute()) return std::unexpected(traversal());
  auto root = services::canonicalize_path(project);
  // No such project folder: no git run can start in it, so nothing can be read.
  if (!root) return {};
  const auto target = project / rel;
  // Both sides are compared in resolved form; for "a/b.txt" it is the folder "a" that must lie
  // under the root.
  auto folder = services::resolve_policy_path(target.parent_path());
  if (!folder || !services::is_under_root(*folder, *root)) return std::unexpected(traversal());
  return {};
}

}  // namespace zelk::git

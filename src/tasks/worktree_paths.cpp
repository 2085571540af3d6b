/*
 * Derives a task's branch and worktree folder from its id, and tests paths against the isolation
 * area. Both names carry the same slug, so two ids that share one collide on branch and folder
 * alike. The check of a candidate compares text and never touches the disk, so a link passes it;
 * isolation_area_owner needs a path already resolved and reads the owning root back out of it.
 */
#include "tasks/worktree_paths.h"

#include <algorithm>
#include <vector>

#include "text/ascii.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::tasks {
namespace {

constexpr std::size_t kSlugChars = 8;

// A path's components as the path parser sees them: "/" first for an absolute path, then
// the names; repeated separators and inner "." vanish, a leading "." stays.
std::vector<std::string_view> worktree_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    // A leading "." is kept because it marks a relative path: "./a//b/" gives ".", "a", "b".
    if (!name.empty() && (name != "." || (parts.empty() && start == 0))) parts.push_back(name);
    start = end + 1;
  }
  return parts;
}

std::string joined_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

}  // namespace

std::string slugify_for_branch(std::string_view task_id) {
  std::string without_hyphens;
  for (char c : task_id) {
    if (c != '-') without_hyphens += c;
  }
  // Hyphens are gone before the cut, so "12ab-34CD-56ef" becomes "12ab34cd".
  const std::string decoded = text::decode_utf8_lossy(without_hyphens);
  return text::ascii_lower(text::take_chars(decoded, kSlugChars));
}

std::string task_branch_name(std::string_view task_id) {
  return std::string(kTaskBranchPrefix) + slugify_for_branch(task_id);
}

std::string isolation_area_for(std::string_view primary_root) {
  return joined_path(primary_root, kIsolationArea);
}

std::string worktree_path_for(std::string_view task_id, std::string_view primary_root) {
  return joined_path(isolation_area_for(primary_root), "task-" + slugify_for_branch(task_id));
}

std::expected<std::string, std::string> resolve_task_worktree_path(std::string_view primary_root,
                                                                   std::string_view candidate) {
  if (text::is_blank(primary_root)) return std::unexpected("primary_root is empty");
  if (candidate.find('\0') != std::string_view::npos) {
    return std::unexpected("path contains NUL");
  }
  const std::string area = isolation_area_for(primary_root);
  const auto area_parts = worktree_components(area);
  const auto parts = worktree_components(candidate);
  bool inside = parts.size() >= area_parts.size();
  for (std::size_t i = 0; inside && i < parts.size(); ++i) {
    // Whole components are compared, so "worktrees-old" does not pass for "worktrees". With root
    // "/p" the area has four parts, and "/p/.zelk/worktrees/../x" fails at index 4.
    inside = i < area_parts.size() ? parts[i] == area_parts[i] : parts[i] != "..";
  }
  if (inside) return std::string(candidate);
  return std::unexpected("worktree_not_in_isolation_area: " + std::string(candidate) +
                         " must be under " + area);
}

std::optional<std::filesystem::path> isolation_area_owner(const std::filesystem::path& resolved) {
  const std::vector<std::filesystem::path> parts(resolved.begin(), resolved.end());
  const std::filesystem::path area(kIsolationArea);
  const std::vector<std::filesystem::path> area_parts(area.begin(), area.end());
  const std::size_t needed = area_parts.size() + 1;  // the area's names, then a folder in it
  // Tries the rightmost start first, so the innermost of nested areas wins.
  // "/p/.zelk/worktrees/task-1" has 5 parts and needs 3: start 2 matches and the owner is "/p".
  // The area alone, with 4 parts, finds no match.
  for (std::size_t start = parts.size() >= needed ? parts.size() - needed + 1 : 0; start-- > 0;) {
    if (!std::equal(area_parts.begin(), area_parts.end(), parts.begin() + start)) continue;
    std::filesystem::path owner;
    for (std::size_t i = 0; i < start; ++i) owner /= parts[i];
    return owner;
  }
  return std::nullopt;
}

}  // namespace zelk::tasks

#pragma once
// Where a task's worktree lives and what its branch is called, both derived from the task
// id, and the check that a worktree path handed in lies inside the isolation area
// (`.zelk/worktrees` of the project folder), so no worktree command touches anything else.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::tasks {

inline constexpr std::string_view kIsolationArea = ".zelk/worktrees";
inline constexpr std::string_view kTaskBranchPrefix = "zelk/task/";

// The id without "-", its first 8 characters, lower case.
std::string slugify_for_branch(std::string_view task_id);
// "zelk/task/<slug>".
std::string task_branch_name(std::string_view task_id);
// "<root>/.zelk/worktrees"; no separator is added after a root that ends with one.
std::string isolation_area_for(std::string_view primary_root);
// "<root>/.zelk/worktrees/task-<slug>".
std::string worktree_path_for(std::string_view task_id, std::string_view primary_root);

// The candidate unchanged when its path components begin with the area's and none after
// them is ".." (the area itself passes); otherwise "primary_root is empty", "path contains
// NUL" or "worktree_not_in_isolation_area: <candidate> must be under <area>". Components are
// split on "/" only, so a "\" is part of a name here.
std::expected<std::string, std::string> resolve_task_worktree_path(std::string_view primary_root,
                                                                   std::string_view candidate);

// For a resolved path below a folder inside an isolation area, the primary root that area
// belongs to (the innermost one); none for any other path.
std::optional<std::filesystem::path> isolation_area_owner(const std::filesystem::path& resolved);

}  // namespace zelk::tasks

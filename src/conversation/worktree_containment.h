#pragma once
// Whether a worktree path lies inside a workspace's worktrees folder.
#include <string>
#include <string_view>

namespace zelk::conversation {

// The path's components after lexical normalisation ("." and "name/.." removed), joined
// with "/"; backslashes count as separators. Case is kept: Linux file names are
// case-sensitive. A ".." that climbs above the path's start stays in the key.
std::string path_compare_key(std::string_view path);

// True when `path` is `worktrees_dir` or below it, compared component by component after
// normalisation, so "worktrees/../../x" and a sibling "worktrees-evil" are refused.
bool worktree_path_contained(std::string_view worktrees_dir, std::string_view path);

}  // namespace zelk::conversation

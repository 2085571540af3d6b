#pragma once
// Whether git's own view of a folder agrees with the folder the host checked. A repository's
// files can point git elsewhere: core.worktree in its config, or a .git file whose gitdir:
// line names another repository's git folder. git may act on a folder only when
// - its top level (--show-toplevel) is the checked folder or holds it,
// - the top level's own .git names the git folder git uses, and
// - that git folder lies inside the top level, or is a linked worktree's or a submodule's
//   whose own record names this folder back (<gitdir>/gitdir, the submodule's core.worktree).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk::services {

struct GitView {
  std::filesystem::path top_level;
  std::filesystem::path git_dir;
};

// Runs git in the folder with these arguments: its standard output on exit 0, else none.
using GitProbe = std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

// git's view of `root` when it agrees, none when no repository holds `root` (git then says so
// itself), or the refusal naming the setting:
// "git refused: core.worktree points git at <top level>, not at <root>" or
// "git refused: gitdir: in <top level>/.git names <git folder>, which does not name this folder back".
// Kept per folder and repository state (the .git entry git finds): asked again, the answer
// is not probed afresh until that entry changes.
std::expected<std::optional<GitView>, std::string> checked_git_view(
    const std::filesystem::path& root, const GitProbe& probe);

}  // namespace zelk::services

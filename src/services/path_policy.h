#pragma once
// Which file-system paths the front end's file commands and the agents' file tools may
// touch: those under an open workspace's project folder, judged on their canonical form.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::services {

inline constexpr std::string_view kPathDeniedPrefix = "path denied (not under workspace roots): ";

// How a check treats an empty root set (no workspace has a project folder).
enum class PathCheckMode {
  // Every resolvable path passes: the user's own front-end file commands.
  AllowWithoutRoots,
  // Nothing passes: agents' file tools, which must never roam the disk unfenced.
  Strict,
};

// The path as shown in a text: invalid UTF-8 replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The canonical form of an existing path (links resolved, "." and ".." gone, absolute), or
// "canonicalize <path>: <system text>".
std::expected<std::filesystem::path, std::string> canonicalize_path(
    const std::filesystem::path& path);

// The path a check judges: the canonical form of an existing path; for one that does not
// exist yet, the canonical form of its nearest existing ancestor with the missing names
// appended. A missing part that is ".." (or a symbolic-link loop) gives
// "cannot resolve path: <path>"; a dangling symbolic link is judged by where it points.
std::expected<std::filesystem::path, std::string> resolve_policy_path(
    const std::filesystem::path& path);

// True when `path` is `root` or lies below it, compared name by name (never as text
// prefixes, so /work/app2 is not under /work/app).
bool is_under_root(const std::filesystem::path& path, const std::filesystem::path& root);

// A root that is set but cannot be resolved now (its folder moved away, or on a disk that is
// not mounted). It keeps the fence up and allows nothing until it resolves again.
struct MissingRoot {
  std::string given;            // the root as it was set
  std::filesystem::path place;  // where it would be (resolve_policy_path); empty when unknown
};

// The roots a check judges by. Only a set with no root at all, resolved or missing, counts as
// "no roots": a root that cannot be resolved never widens what is allowed.
struct RootSet {
  std::vector<std::filesystem::path> resolved;  // canonical
  std::vector<MissingRoot> missing;

  bool empty() const { return resolved.empty() && missing.empty(); }
  // Whether `path` (resolved) is a root, missing or not, or a folder that holds one.
  bool holds_a_root(const std::filesystem::path& path) const;
};

// Resolves `path` and answers the resolved path when a resolved root holds it. Otherwise
// "path denied (workspace folder missing: <root>): <resolved path>" when it lies where a
// missing root would be, else "path denied (not under workspace roots): <resolved path>".
std::expected<std::filesystem::path, std::string> check_path_allowed(
    const RootSet& roots, const std::filesystem::path& path,
    PathCheckMode mode = PathCheckMode::AllowWithoutRoots);

// The refusal of a resolved path that no root holds, as check_path_allowed words it.
std::string path_denied_text(const RootSet& roots, const std::filesystem::path& resolved);

// The project folders of the open workspaces, as the one list of them holds them now.
using WorkspaceFolders = std::function<std::vector<std::string>()>;

// A folder that passed the root check, in the resolved form the check judged. Only the
// check makes one, so the work it guards runs in what was checked: never in the text as
// given, whose links may lead elsewhere by the time it is used.
class CheckedRoot {
 public:
  const std::filesystem::path& path() const { return path_; }
  const std::string& text() const { return path_.native(); }

 private:
  friend class PathPolicy;
  explicit CheckedRoot(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The root set shared by every request: the project folders of the open workspaces, taken
// from the list of them at every check, so no way of opening, closing or restoring a
// workspace can leave the roots behind. A task's worktree lies inside its workspace's folder
// and is fenced with it, so it stops being allowed when that workspace closes.
class PathPolicy {
 public:
  // Follows `source` from now on (blank entries contribute nothing) and rebuilds. The source
  // is called with this policy's inputs locked: it must not call back into the policy, and
  // no caller may check a path while holding a lock the source takes.
  void follow_workspaces(WorkspaceFolders source);
  // Stops following, for an owner about to go away. The roots stay as last taken: a request
  // still running then must not find the fence gone.
  void stop_following_workspaces();

  // A fixed list of project folders in place of a source: for a policy that serves no
  // workspaces of its own (the isolated tool runner), and for tests.
  void set_workspace_roots(std::vector<std::string> project_paths);

  // Rebuilds the root set from the current inputs, so folders created since the last
  // rebuild resolve and removed ones become missing roots.
  void refresh();

  std::expected<std::filesystem::path, std::string> resolve_allowed_path(
      std::string_view path, PathCheckMode mode = PathCheckMode::AllowWithoutRoots) const;

  // The folder a git or task operation works in: `path` resolved and inside the roots, as
  // resolve_allowed_path judges it, with its error texts.
  std::expected<CheckedRoot, std::string> check_root(
      std::string_view path, PathCheckMode mode = PathCheckMode::AllowWithoutRoots) const;

  // The current root set, brought up to date with the workspaces first. While a root is
  // missing, every call tries it again, so a folder that comes back is taken up at once.
  RootSet roots() const;
  // Its resolved part.
  std::vector<std::filesystem::path> allowed_roots() const;

  // Test seam: sees each checked root after the check and before its caller uses it.
  void set_root_checked_hook(std::function<void(const CheckedRoot&)> hook);

 private:
  // Held for a whole rebuild so rebuilds apply in call order; taken before roots_mutex_.
  // A check takes it too, to compare the workspaces with the last rebuild's.
  mutable std::mutex inputs_mutex_;
  WorkspaceFolders source_;
  mutable std::vector<std::string> workspace_paths_;  // as of the last rebuild

  mutable std::mutex roots_mutex_;
  mutable RootSet roots_;
  std::function<void(const CheckedRoot&)> root_checked_hook_;

  // Takes the source's list when there is a source; true when it differs from the last.
  bool take_workspaces_locked() const;
  void rebuild_locked() const;
};

}  // namespace zelk::services

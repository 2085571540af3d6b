#include "tasks/task_worktree.h"

#include <system_error>

#include "tasks/task_git.h"
#include "tasks/worktree_paths.h"

namespace zelk::tasks {

namespace fs = std::filesystem;

namespace {

// The folders of the records of `git worktree list --porcelain -z`: fields end with NUL,
// records with an empty field, and a record's folder is its "worktree " field.
std::vector<fs::path> listed_worktrees(std::string_view listing) {
  std::vector<fs::path> folders;
  constexpr std::string_view kField = "worktree ";
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view field = listing.substr(start, end - start);
    if (field.starts_with(kField)) folders.emplace_back(std::string(field.substr(kField.size())));
    start = end + 1;
  }
  return folders;
}

// The worktree at `folder` when it is a registered one of `primary` inside its area.
bool reusable(const services::CheckedRoot& primary, const fs::path& folder) {
  auto resolved = services::canonicalize_path(folder);
  if (!resolved) return false;
  return isolation_area_owner(*resolved) == primary.path() &&
         is_registered_worktree(primary, *resolved);
}

}  // namespace

bool is_registered_worktree(const services::CheckedRoot& primary, const fs::path& resolved) {
  auto listing = run_task_git(primary, git_reads({"worktree", "list", "--porcelain", "-z"}));
  if (!listing) return false;
  const auto folders = listed_worktrees(*listing);
  // The first record is the main worktree, the primary checkout itself.
  for (std::size_t i = 1; i < folders.size(); ++i) {
    auto listed = services::canonicalize_path(folders[i]);
    if (listed && services::is_under_root(resolved, *listed)) return true;
  }
  return false;
}

std::string not_registered_text(std::string_view path, std::string_view primary_root) {
  return "worktree_not_registered: " + std::string(path) + " is not a worktree of " +
         std::string(primary_root);
}

std::expected<TaskWorktree, std::string> add_task_worktree(const services::CheckedRoot& primary,
                                                           const std::string& primary_root,
                                                           const std::string& task_id) {
  TaskWorktree worktree{worktree_path_for(task_id, primary_root), task_branch_name(task_id),
                        primary_root};
  auto checked = resolve_task_worktree_path(primary_root, worktree.path);
  if (!checked) return std::unexpected(checked.error());

  // The checks and git work on the checked root's form of the folder; the text as derived
  // from the root as given is what the task records.
  const fs::path area = isolation_area_for(primary.text());
  const fs::path folder = worktree_path_for(task_id, primary.text());
  std::error_code ec;
  const auto entry = fs::symlink_status(folder, ec);
  if (fs::exists(entry)) {
    if (reusable(primary, folder)) return worktree;
    // Someone else's checkout, or a link a repository can carry as content: never wiped,
    // never taken.
    if (fs::is_symlink(entry) || fs::exists(fs::symlink_status(folder / ".git", ec))) {
      return std::unexpected(not_registered_text(worktree.path, primary_root));
    }
    fs::remove_all(folder, ec);  // a failure shows up in the worktree add below
  }
  // A ".zelk" or area that is a link would put the checkout somewhere else.
  const auto elsewhere = [&] {
    return std::unexpected("worktree_not_in_isolation_area: " + worktree.path + " must be under " +
                           isolation_area_for(primary_root));
  };
  if (fs::is_symlink(fs::symlink_status(area.parent_path(), ec)) ||
      fs::is_symlink(fs::symlink_status(area, ec))) {
    return elsewhere();
  }
  fs::create_directories(area, ec);
  if (ec) return std::unexpected(ec.message());
  if (services::canonicalize_path(area).value_or(fs::path()) != area) return elsewhere();

  worktree.checkout_added = true;
  auto first =
      run_task_git(primary, git_reads({"worktree", "add", "-b", worktree.branch, folder.native(), "HEAD"}));
  if (first) {
    worktree.branch_added = true;
    return worktree;
  }
  auto second = run_task_git(primary, git_reads({"worktree", "add", folder.native(), worktree.branch}));
  if (second) return worktree;
  return std::unexpected("git worktree add failed: " + second.error() +
                         "; first attempt: " + first.error());
}

void discard_task_worktree(const services::CheckedRoot& primary, const TaskWorktree& worktree) {
  if (!worktree.checkout_added) return;
  const fs::path folder = primary.path() / kIsolationArea / fs::path(worktree.path).filename();
  if (!run_task_git(primary, git_reads({"worktree", "remove", "--force", folder.native()}))) {
    (void)run_task_git(primary, git_reads({"worktree", "prune"}));
  }
  if (worktree.branch_added) {
    (void)run_task_git(primary, git_reads({"branch", "-D", worktree.branch}));
  }
}

}  // namespace zelk::tasks

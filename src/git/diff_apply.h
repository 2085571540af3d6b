#pragma once
// Checking and applying a model's unified diff with `git apply` in the folder it is meant
// for. Before applying, each existing file the diff changes is copied to a backup beside it;
// a failed apply copies the backups back.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"

namespace zelk::git {

struct DiffApplyOptions {
  std::string git_program = "git";
  // git apply works on local files only, but a hung one must not hold its caller for ever.
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  // The caller's stop: firing it kills git apply's process group.
  std::optional<runtime::CancellationToken> cancel{};
};

// "Diff applied" / "Diff is valid" (with git's message after ": " when it wrote one), or the
// error: "Diff is empty", git's message, "git apply failed", "Diff validation failed",
// "Failed to write temp diff: ...", "Failed to run git apply: ...".
std::expected<std::string, std::string> run_git_apply(std::string_view diff,
                                                      const std::filesystem::path& folder,
                                                      bool check, const DiffApplyOptions& options);
std::expected<std::string, std::string> validate_diff(std::string_view diff,
                                                      const std::filesystem::path& folder,
                                                      const DiffApplyOptions& options);

// The files a diff writes: the new-side names of its "+++" lines ("b/" dropped), sorted,
// without repeats; "/dev/null" gives none.
std::vector<std::string> diff_new_side_paths(std::string_view diff);

// The default backup of `relative`: under `backup_folder` when given, else beside the file,
// with its last extension replaced by "backup" ("src/main.rs" -> "src/main.backup").
std::filesystem::path backup_path_for(const std::optional<std::filesystem::path>& backup_folder,
                                      const std::filesystem::path& folder,
                                      std::string_view relative);

// One backup made for one target.
struct FileBackup {
  std::string relative;          // the target as the diff names it
  std::filesystem::path target;  // the folder joined with it
  std::filesystem::path backup;  // the copy
};

// Copies each backup over its target and deletes it; failures are ignored.
void restore_backups(const std::vector<FileBackup>& backups);

// Backs up the existing targets, applies the diff and answers the target paths followed by
// git's success text; a failed apply restores the backups first ("Apply failed: ...").
// Targets that are absolute, climb with "..", or lead outside the folder through a link are
// refused before anything is copied ("Unsafe path in diff: ..."). A backup never replaces a
// file that exists: when the default name is taken, "<name>.<n>.backup" is used instead.
std::expected<std::vector<std::string>, std::string> apply_diff_with_backup(
    const std::optional<std::filesystem::path>& backup_folder, std::string_view diff,
    const std::filesystem::path& folder, const DiffApplyOptions& options);

}  // namespace zelk::git

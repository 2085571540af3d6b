/*
 * Checks or applies a unified diff with git apply and copies files back when applying fails.
 * apply_diff_with_backup reads the target names from the diff, vets them against the folder,
 * copies the targets that exist and only then starts git. The list of copies made drives the
 * restore after a failed apply; after a successful one the backups stay on disk. A set of reserved
 * paths keeps the copies clear of the diff's own files and of each other.
 */
#include "git/diff_apply.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "git/diff_blocks.h"
#include "services/git_runner.h"
#include "runtime/files.h"
#include "services/path_policy.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::git {
namespace fs = std::filesystem;

namespace {

std::string fs_error(const std::error_code& ec) {
  return runtime::os_error_text(ec.value());
}

// A relative path made of ordinary names only: the diff names files of the work folder.
bool is_plain_relative(std::string_view relative) {
  if (relative.empty()) return false;
  fs::path path(relative);
  // On Windows a path such as "C:x" or "\x" is not absolute, yet joining it to a folder discards
  // part or all of that folder, so the root name and the root directory are tested as well.
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  // Whole path parts are compared: "a/../b" is refused, while a file named "a..b" passes.
  return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Existing targets must stay inside the folder once links are followed, or a backup and its
// restore would copy files elsewhere on the disk.
std::expected<void, std::string> check_targets(const std::vector<std::string>& relatives,
                                               const fs::path& folder) {
  // Filled at the first target that exists and then reused, so a diff that only creates files
  // never needs it.
  std::optional<fs::path> root;
  for (const auto& relative : relatives) {
    const std::string refusal = "Unsafe path in diff: " + relative;
    if (!is_plain_relative(relative)) return std::unexpected(refusal);
    std::error_code ec;
    if (!fs::exists(folder / relative, ec)) continue;
    if (!root) {
      auto canonical = services::canonicalize_path(folder);
      if (!canonical) return std::unexpected(refusal);
      root = std::move(*canonical);
    }
    auto resolved = services::resolve_policy_path(folder / relative);
    // Both sides have their links followed. Against an unresolved root, good files would be
    // refused whenever the folder itself is reached through a link.
    if (!resolved || !services::is_under_root(*resolved, *root)) return std::unexpected(refusal);
  }
  return {};
}

// The status is read without following links, so a dangling link counts as taken, where fs::exists
// would call the name free. A status that cannot be read counts as taken too.
bool name_taken(const fs::path& path, const std::set<fs::path>& reserved) {
  std::error_code ec;
  return reserved.contains(path.lexically_normal()) ||
         fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The default backup name when it is free; otherwise "<stem>.<n>.backup" with the first free
// n, so a user's own file of that name, or another target's backup, is never replaced.
fs::path free_backup_path(fs::path preferred, const std::set<fs::path>& reserved) {
  if (!name_taken(preferred, reserved)) return preferred;
  const auto parent = preferred.parent_path();
  const auto stem = preferred.stem().string();
  // With "src/main.backup" taken the stem is "main", so "src/main.1.backup" is tried next and then
  // "src/main.2.backup".
  for (unsigned n = 1;; ++n) {
    auto candidate = parent / (stem + "." + std::to_string(n) + ".backup");
    if (!name_taken(candidate, reserved)) return candidate;
  }
}

}  // namespace

std::expected<std::string, std::string> run_git_apply(std::string_view diff, const fs::path& folder,
                                                      bool check, const DiffApplyOptions& options) {
  if (text::trim_whitespace(diff).empty()) return std::unexpected("Diff is empty");

  // Written whole, ending in a line feed: git apply calls a patch whose last line has no
  // line feed corrupt, and trimming would also drop a final context line that is a blank.
  std::string patch(diff);
  if (!patch.ends_with('\n')) patch += '\n';
  // The random part of the name keeps runs that overlap from writing to the same file.
  const auto temp =
      runtime::temp_dir() / ("zelk-agent-chat-" + text::Uuid::new_v4().to_string() + ".diff");
  if (auto written = runtime::write_file_atomic(temp, patch, 0600); !written) {
    return std::unexpected("Failed to write temp diff: " + written.error());
  }

  std::vector<std::string> args = {"apply"};
  if (check) args.push_back("--check");
  args.push_back(temp.string());
  services::GitRunLimits limits;
  limits.program = options.git_program;
  limits.timeout = options.timeout;
  limits.cancel = options.cancel;
  // Both ways to fail are gathered in one result, so the temporary file is removed at a single
  // place, before any return that follows.
  auto run = [&]() -> std::expected<platform::ProcessOutput, std::string> {
    auto root = services::root_checked_by_caller(folder);
    if (!root) return std::unexpected(std::move(root.error()));
    // Checking a diff only reads; applying it is the act the caller was asked for.
    return services::run_git(*root, check ? services::git_reads(std::move(args))
                                          : services::git_user_acts(std::move(args)),
                             limits);
  }();
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (!run) return std::unexpected("Failed to run git apply: " + run.error());

  const std::string err(text::trim_whitespace(run->stderr));
  const std::string out(text::trim_whitespace(run->stdout));
  // Git's error text comes first, then its normal output, and the fixed sentence is used only when
  // both are blank.
  if (run->exit_code != 0) {
    if (!err.empty()) return std::unexpected(err);
    if (!out.empty()) return std::unexpected(out);
    return std::unexpected(check ? "Diff validation failed" : "git apply failed");
  }
  const std::string label = check ? "Diff is valid" : "Diff applied";
  // Git can succeed and still write warnings, for instance about trailing whitespace, so its text
  // is kept behind the label.
  if (!err.empty()) return label + ": " + err;
  if (!out.empty()) return label + ": " + out;
  return label;
}

std::expected<std::string, std::string> validate_diff(std::string_view diff, const fs::path& folder,
                                                      const DiffApplyOptions& options) {
  return run_git_apply(diff, folder, true, options);
}

std::vector<std::string> diff_new_side_paths(std::string_view diff) {
  std::vector<std::string> paths;
  for (auto raw : text::split_lines(diff)) {
    auto line = text::trim_whitespace(raw);
    // This prefix is tested first because "+++ b/src/a.cpp" also starts with "+++ ", and the
    // branch below would keep the "b/" as part of the name.
    if (line.starts_with("+++ b/")) {
      paths.emplace_back(line.substr(6));
    } else if (line.starts_with("+++ ") && line != "+++ /dev/null") {
      paths.emplace_back(line.substr(4));
    }
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first. A name left in
  // twice would be backed up twice.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

// "src/a.cpp" and "src/a.h" both map to "src/a.backup", which is why the result is only a
// preference that free_backup_path may change. A name without an extension gains one: "Makefile"
// gives "Makefile.backup".
fs::path backup_path_for(const std::optional<fs::path>& backup_folder, const fs::path& folder,
                         std::string_view relative) {
  auto path = (backup_folder ? *backup_folder : folder) / relative;
  path.replace_extension("backup");
  return path;
}

void restore_backups(const std::vector<FileBackup>& backups) {
  for (const auto& entry : backups) {
    std::error_code ec;
    if (!fs::exists(entry.backup, ec)) continue;
    fs::copy_file(entry.backup, entry.target, fs::copy_options::overwrite_existing, ec);
    fs::remove(entry.backup, ec);
  }
}

std::expected<std::vector<std::string>, std::string> apply_diff_with_backup(
    const std::optional<fs::path>& backup_folder, std::string_view diff, const fs::path& folder,
    const DiffApplyOptions& options) {
  auto paths = diff_new_side_paths(diff);
  if (auto safe = check_targets(paths, folder); !safe) return std::unexpected(safe.error());

  // The diff's own files may not serve as backups either (a diff that creates src/a.backup).
  std::set<fs::path> reserved;
  // Normalized in the same way as in name_taken; otherwise "./a.backup" and "a.backup" would count
  // as different files.
  for (const auto& relative : paths) reserved.insert((folder / relative).lexically_normal());

  std::vector<FileBackup> made;
  for (const auto& relative : paths) {
    const auto target = folder / relative;
    std::error_code ec;
    // A file the diff creates has no earlier content to save, so the restore has no entry for it.
    if (!fs::exists(target, ec)) continue;
    auto backup = free_backup_path(backup_path_for(backup_folder, folder, relative), reserved);
    if (backup.has_parent_path()) {
      fs::create_directories(backup.parent_path(), ec);
      if (ec) return std::unexpected("Failed to create backup dir: " + fs_error(ec));
    }
    // Without an overwrite option the copy fails if a file of that name has appeared since the
    // name was chosen, and the diff is then not applied.
    fs::copy_file(target, backup, fs::copy_options::none, ec);
    if (ec) return std::unexpected("Failed to backup " + relative + ": " + fs_error(ec));
    // Reserved at once, so a later target with the same default name moves on to a numbered one.
    reserved.insert(backup.lexically_normal());
    made.push_back({relative, target, std::move(backup)});
  }

  auto applied = run_git_apply(diff, folder, false, options);
  if (!applied) {
    // The targets get their earlier content back before the caller learns of the failure.
    restore_backups(made);
    return std::unexpected("Apply failed: " + applied.error());
  }
  // The success text is the last element, after the sorted paths: a diff of two files answers
  // three strings, and a caller must not take the last one for a path.
  paths.push_back(std::move(*applied));
  return paths;
}

}  // namespace zelk::git

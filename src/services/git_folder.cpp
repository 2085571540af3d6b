#include "services/git_folder.h"

#include <sys/stat.h>

#include <optional>

#include "platform/regular_file.h"
#include "services/path_policy.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::services {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGitName = ".git";
// git writes a ".git" file as one short line; the cap keeps a large file from being read whole.
constexpr std::size_t kGitFileBytes = 4096;

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_folder(const fs::path& path) {
  auto st = stat_of(path);
  return st && S_ISDIR(st->st_mode);
}

// git's own test of a git folder: HEAD, with objects and refs or with a commondir that
// supplies them (a linked worktree's folder).
bool laid_out_as_git_folder(const fs::path& folder) {
  if (!stat_of(folder / "HEAD")) return false;
  if (stat_of(folder / "commondir")) return true;
  return is_folder(folder / "objects") && is_folder(folder / "refs");
}

// `name` in `parent` is the same entry as `parent/.git`, as on a file system that ignores case.
bool same_as_git_entry(const fs::path& parent, const fs::path& name) {
  if (text::ascii_lower(name.native()) != kGitName) return false;
  auto entry = stat_of(parent / name);
  auto git = stat_of(parent / kGitName);
  return entry && git && entry->st_dev == git->st_dev && entry->st_ino == git->st_ino;
}

// The folder a ".git" file in `folder` points to, resolved; none when there is no such file.
std::optional<fs::path> pointed_git_folder(const fs::path& folder) {
  const fs::path file = folder / kGitName;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  auto head = platform::read_regular_file_head(file, kGitFileBytes);
  if (!head) return std::nullopt;
  std::string_view line = head->bytes;
  line = line.substr(0, line.find('\n'));
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const std::string target(text::trim_whitespace(line.substr(kPrefix.size())));
  if (target.empty()) return std::nullopt;
  fs::path named(target);
  if (named.is_relative()) named = folder / named;
  auto resolved = resolve_policy_path(named);
  if (!resolved) return std::nullopt;
  return *resolved;
}

std::unexpected<std::string> refusal(const fs::path& folder, const fs::path& path) {
  return std::unexpected("path denied (inside a git folder: " + path_display(folder) +
                         "): " + path_display(path));
}

}  // namespace

std::expected<fs::path, std::string> outside_git_folders(fs::path resolved) {
  fs::path prefix;
  for (const auto& name : resolved) {
    if (prefix.empty()) {
      prefix = name;  // the root "/"
      continue;
    }
    if (auto pointed = pointed_git_folder(prefix); pointed && is_under_root(resolved, *pointed)) {
      return refusal(*pointed, resolved);
    }
    const fs::path entry = prefix / name;
    if (name == kGitName || same_as_git_entry(prefix, name) || laid_out_as_git_folder(entry)) {
      return refusal(entry, resolved);
    }
    prefix = entry;
  }
  return resolved;
}

}  // namespace zelk::services

#pragma once
// Whether a path lies inside a repository's git folder: its config, hooks, index and refs,
// which decide what git runs and where it acts. The model's file tools never write there.
#include <expected>
#include <filesystem>
#include <string>

namespace zelk::services {

// `resolved` (a path resolve_policy_path gave: canonical, with any missing names appended)
// when no git folder holds it, else "path denied (inside a git folder: <folder>): <path>".
// A git folder is a folder or file named ".git" (a different spelling is another name, unless
// the file system makes it the same folder), the folder a ".git" file's "gitdir:" line names,
// and any folder laid out as one (HEAD with objects/ and refs/, or with commondir).
std::expected<std::filesystem::path, std::string> outside_git_folders(
    std::filesystem::path resolved);

}  // namespace zelk::services

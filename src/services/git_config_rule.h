#pragma once
// Which settings a run that only reads must override so that no program comes from the
// repository's own config: every program-valued key that the repository's config (local or
// worktree scope, and what those files include) sets is given again on the command line,
// with the value of git's protected config (system, global, command line) or a harmless one.
// A filter from the user's own ~/.gitconfig (git-lfs's, say) therefore still runs.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::services {

// One setting as git lists it. The key may hold "=" in its subsection ([filter "a=b"]), so it
// never goes to git as "-c key=value", which git splits at the first "=".
struct GitSetting {
  std::string key;
  std::string value;
  bool operator==(const GitSetting&) const = default;
};

// The settings to give again, in order, for the output of `git config --list --show-scope -z`.
std::vector<GitSetting> protected_program_settings(std::string_view listing);

// Whether a key (as git lists it: section and name lower case) names a program git may run.
bool is_program_setting(std::string_view key);

}  // namespace zelk::services

#pragma once
// The temporary siblings of the host's atomic writes, and the sweep that removes those a
// killed host left behind. Their names are unmistakable, so the sweep never takes a user's
// file: "." + target name + ".zelk-tmp." + writer pid + "." + six random characters.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::runtime {

// The mkstemp template of a temporary sibling of `target` written by this process (the name
// part is shortened where the whole would be too long for a file name).
std::string temp_sibling_template(const std::filesystem::path& target);

// The writer's process id when `file_name` is one of our temporary siblings.
std::optional<pid_t> temp_sibling_writer(std::string_view file_name);

// "." + name + ".tmp." + six characters, as earlier versions named their temporary siblings:
// ours only in the host's own folders.
bool is_legacy_temp_sibling(std::string_view file_name);

struct TempSweep {
  // Folder levels below the swept folder that are looked into.
  int max_depth = 0;
  // Entries looked at in all, shared by the sweeps of one start.
  std::size_t* entry_budget = nullptr;
  // Also the earlier naming, when it is older than `legacy_min_age`: only in the host's own
  // folders, where no user file lives.
  bool legacy_names = false;
  std::chrono::seconds legacy_min_age{3600};
};

// Removes the regular files in `folder`, and its sub-folders down to `max_depth`, that are
// temporary siblings whose writer is no longer running. Links are never followed; ".git" and
// "node_modules" are not entered. Answers how many were removed.
std::size_t sweep_stale_temp_siblings(const std::filesystem::path& folder, const TempSweep& sweep);

}  // namespace zelk::runtime

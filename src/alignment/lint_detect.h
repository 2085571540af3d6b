#pragma once
// Which of the workspace's linters apply to a set of changed paths, and how each is started.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alignment/lint_records.h"

namespace zelk::alignment {

struct DetectedLinter {
  LintTool tool;
  std::string executable;
  std::vector<std::string> files;  // the changed paths it lints, as given, duplicates kept
};

// Where a linter may come from. The workspace's own folder counts only when the user's own act
// or approval runs the lint: a workspace is outside input.
enum class LinterSources {
  WorkspaceAndPath,  // node_modules/.bin of the workspace first, then the user's folders
  UserOnly,          // the user's folders and PATH, never a program inside the workspace
};

// The program that lints, and the workspace's own one that was passed over, if any.
struct LocatedLinter {
  std::optional<std::string> executable;
  std::optional<std::string> not_approved;
};

// What detection asks of the file system; tests hand in their own.
struct LintProbes {
  std::function<bool(const std::string& path)> exists;  // a file or a folder
  // The whole text, UTF-8 only; none for a file that is unreadable or too large to read whole.
  std::function<std::optional<std::string>(const std::string& path)> read_text;
  std::function<LocatedLinter(LintTool tool)> locate;
};

struct LintDetection {
  std::vector<DetectedLinter> linters;
  std::vector<LintSkip> skips;
};

// The path's extension (after the last dot of its last component; none for ".eslintrc"),
// ASCII lower-cased, is one the linter lints.
bool has_lintable_extension(LintTool tool, std::string_view path);

LintDetection detect_linter_configs(const std::string& root, const std::vector<std::string>& paths,
                                    const LintProbes& probes);

// The workspace's own ESLint (node_modules/.bin/eslint) first when `sources` allows it, then
// find_tool_binary. With UserOnly a program inside `root`, however it was found, is passed
// over and named.
LocatedLinter locate_linter_binary(LintTool tool, const std::string& root, LinterSources sources);

// The probes over the real file system.
LintProbes file_system_probes(const std::string& root, LinterSources sources);

// The fixed arguments followed by the paths; a path that starts with "-" goes as "./" and
// the path, so a file named like an option never becomes one.
std::vector<std::string> linter_command_args(LintTool tool, const std::vector<std::string>& paths);

}  // namespace zelk::alignment

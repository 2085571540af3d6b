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

// What detection asks of the file system; tests hand in their own.
struct LintProbes {
  std::function<bool(const std::string& path)> exists;  // a file or a folder
  std::function<std::optional<std::string>(const std::string& path)> read_text;  // UTF-8 only
  std::function<std::optional<std::string>(LintTool tool)> locate;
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

// The workspace's own ESLint (node_modules/.bin/eslint) first, then find_tool_binary.
std::optional<std::string> locate_linter_binary(LintTool tool, const std::string& root);

// The probes over the real file system.
LintProbes file_system_probes(const std::string& root);

// The fixed arguments followed by the paths; a path that starts with "-" goes as "./" and
// the path, so a file named like an option never becomes one.
std::vector<std::string> linter_command_args(LintTool tool, const std::vector<std::string>& paths);

}  // namespace zelk::alignment

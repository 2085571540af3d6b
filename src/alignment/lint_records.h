#pragma once
// The records of one lint run over a workspace's changed files, and their JSON forms.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelk::alignment {

// The linters in their fixed order of detection and running.
enum class LintTool { SwiftLint, ESLint, Ruff };
inline constexpr LintTool kLintTools[] = {LintTool::SwiftLint, LintTool::ESLint, LintTool::Ruff};

enum class LintSeverity { Warning, Error };

struct LintFinding {
  std::string path;
  std::int64_t line = 0;
  std::optional<std::int64_t> column;
  LintSeverity severity = LintSeverity::Warning;
  std::string rule;
  std::string message;
  LintTool tool = LintTool::ESLint;
};

struct NoMatchingFiles {};
struct NotConfigured {};
struct BinaryMissing {
  std::string hint;
};
struct TimedOut {
  std::uint64_t seconds = 0;
};
struct LintFailed {
  std::string message;
};
// A linter inside the workspace's own folder (node_modules/.bin) that nobody approved: a
// workspace is outside input, and its files start no program on their own.
struct NotApproved {
  std::string path;
};
using LintSkipReason =
    std::variant<NoMatchingFiles, NotConfigured, BinaryMissing, TimedOut, LintFailed, NotApproved>;

struct LintSkip {
  LintTool tool;
  LintSkipReason reason;
};

struct LintRun {
  std::vector<LintFinding> findings;
  std::vector<LintTool> ran;
  std::vector<LintSkip> skips;
  std::uint64_t duration_ms = 0;

  std::uint64_t error_count() const;
  std::uint64_t warning_count() const;
};

// "swiftlint", "eslint", "ruff".
std::string_view lint_tool_name(LintTool tool);
std::string_view lint_install_hint(LintTool tool);
// "error" or "warning".
std::string_view write_lint_severity(LintSeverity severity);

nlohmann::json lint_skip_json(const LintSkip& skip);
nlohmann::json lint_run_json(const LintRun& run);

}  // namespace zelk::alignment

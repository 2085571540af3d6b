/*
 * Holds the tallies, fixed names and JSON forms of a lint run's records. lint_run_json builds the
 * whole document from finding_json, lint_tool_name and lint_skip_json, and the last of these
 * leaves the reason to a visitor over the variant. The strings written here are what readers of
 * the JSON match on, so changing one changes the format.
 */
#include "alignment/lint_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zelk::alignment {

using nlohmann::json;

std::uint64_t LintRun::error_count() const {
  return static_cast<std::uint64_t>(std::ranges::count_if(
      findings, [](const LintFinding& f) { return f.severity == LintSeverity::Error; }));
}

std::uint64_t LintRun::warning_count() const {
  // Severity has two values, so what is not an error is a warning, and the two counts add up to
  // findings.size().
  return findings.size() - error_count();
}

std::string_view lint_tool_name(LintTool tool) {
  switch (tool) {
    case LintTool::SwiftLint:
      return "swiftlint";
    case LintTool::ESLint:
      return "eslint";
    case LintTool::Ruff:
      return "ruff";
  }
  // Reached only by a value outside the enum; the switch has no default, which lets a compiler
  // warn when a new tool is not handled.
  return "";
}

std::string_view lint_install_hint(LintTool tool) {
  switch (tool) {
    case LintTool::SwiftLint:
      return "scoop install swiftlint  (or skip — rare on Windows)";
    case LintTool::ESLint:
      return "npm i -D eslint";
    case LintTool::Ruff:
      return "pip install ruff";
  }
  return "";
}

std::string_view write_lint_severity(LintSeverity severity) {
  return severity == LintSeverity::Error ? "error" : "warning";
}

namespace {

// std::visit needs an overload for each alternative, so a reason added to the variant does not
// compile until it is written here. The result is an object of its own: a timeout becomes
// {"reason": "timed_out", "seconds": 30}.
json skip_reason_json(const LintSkipReason& reason) {
  struct Writer {
    json operator()(const NoMatchingFiles&) const { return {{"reason", "no_matching_files"}}; }
    json operator()(const NotConfigured&) const { return {{"reason", "not_configured"}}; }
    json operator()(const BinaryMissing& r) const {
      return {{"reason", "binary_missing"}, {"hint", r.hint}};
    }
    json operator()(const TimedOut& r) const {
      return {{"reason", "timed_out"}, {"seconds", r.seconds}};
    }
    json operator()(const LintFailed& r) const {
      return {{"reason", "failed"}, {"message", r.message}};
    }
    json operator()(const NotApproved& r) const {
      return {{"reason", "not_approved"}, {"path", r.path}};
    }
  };
  return std::visit(Writer{}, reason);
}

// The column key is written even when the column is unknown, with null as its value, so each
// finding has the same keys.
json finding_json(const LintFinding& f) {
  return {{"path", f.path},
          {"line", f.line},
          {"column", f.column ? json(*f.column) : json(nullptr)},
          {"severity", write_lint_severity(f.severity)},
          {"rule", f.rule},
          {"message", f.message},
          {"tool", lint_tool_name(f.tool)}};
}

}  // namespace

json lint_skip_json(const LintSkip& skip) {
  // The outer "reason" holds the object from skip_reason_json, whose own "reason" is the word; a
  // reader has to go down two levels.
  return {{"tool", lint_tool_name(skip.tool)}, {"reason", skip_reason_json(skip.reason)}};
}

json lint_run_json(const LintRun& run) {
  json findings = json::array();
  for (const auto& f : run.findings) findings.push_back(finding_json(f));
  json ran = json::array();
  for (auto tool : run.ran) ran.push_back(lint_tool_name(tool));
  json skips = json::array();
  for (const auto& s : run.skips) skips.push_back(lint_skip_json(s));
  return {{"findings", std::move(findings)},
          {"ran", std::move(ran)},
          {"skips", std::move(skips)},
          {"duration_ms", run.duration_ms}};
}

}  // namespace zelk::alignment

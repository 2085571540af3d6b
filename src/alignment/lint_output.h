#pragma once
// Turns a linter's JSON report into findings.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alignment/lint_records.h"

namespace zelk::alignment {

// No findings when the text is not one JSON array; entries without their required fields
// are dropped.
std::vector<LintFinding> parse_lint_output(LintTool tool, std::string_view output,
                                           const std::string& root);

std::optional<LintFinding> parse_swiftlint_finding(const nlohmann::json& entry,
                                                   const std::string& root);
std::optional<LintFinding> parse_eslint_finding(const nlohmann::json& message,
                                                const std::string& file_path,
                                                const std::string& root);
std::optional<LintFinding> parse_ruff_finding(const nlohmann::json& entry, const std::string& root);

// The reported path relative to the root (both resolved) when it lies under it, else whole;
// "\" always becomes "/".
std::string relativize_finding_path(const std::string& reported, const std::string& root);

}  // namespace zelk::alignment

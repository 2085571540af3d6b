#pragma once
// The two agent tools that work on the user's repository from the host side: lint the
// changed files, and comment on the current branch's pull request through `gh`.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alignment/lint_detect.h"
#include "runtime/cancellation.h"

namespace zelk::alignment {

// The real name of the file a line of `git status --porcelain` names (the text after the
// status letters, trimmed and unquoted; a rename's new name), or none for a line too short
// or empty. A backslash is part of a name here, not a separator.
std::optional<std::string> porcelain_line_path(std::string_view line);
std::vector<std::string> porcelain_paths(std::string_view output);

// The lint result of the tool: the paths of "paths" (else "changed_paths") when that is a
// list, else what git reports as changed; the result carries "skipped" beside "skips".
std::string lint_changes_reply(const std::string& root, const nlohmann::json& args,
                               LinterSources sources,
                               const std::optional<runtime::CancellationToken>& cancel);

// {"ok":true,"message":...} or {"ok":false,"error":...}; "body required" when the first of
// "body", "text", "comment", "input" is missing or no text.
std::expected<std::string, std::string> pr_comment_reply(
    const std::string& root, const nlohmann::json& args,
    const std::optional<runtime::CancellationToken>& cancel);

// Posts the trimmed body with the footer on the branch's pull request.
std::expected<std::string, std::string> post_pr_comment(
    const std::string& root, std::string_view body,
    const std::optional<runtime::CancellationToken>& cancel);

}  // namespace zelk::alignment
